#!/usr/bin/env bash
# How long another client on the display waits while the program runs: a
# client making a round trip about every millisecond (xwin roundtrips)
# records the longest through start-up, the first frame and resizes, in each
# case on an Xvfb of its own, under the window manager WM (none: without).
#   sweeps/held_server.sh [BUILD_DIR [CASE ...]]
# Cases: runs, slow_fsync (each fsync 250 ms longer, a preload), stop_at_write
# (stopped 3 s at the first atlas write), breakpoint (3 s at a breakpoint in
# ren_render_text under gdb, which held the server while the redraw grabbed
# it), random_stops (100 stops of 300 ms at random
# moments during 60 Hz resizes: the stops that held the server counted),
# paused_terminal (standard error on a terminal paused by Ctrl-S for 5 s, an
# atlas write of the first redraw failing through RLIMIT_FSIZE: 10 KiB, the
# default font's atlas after start-up), fuse (the program's directory on a
# file system that makes an X round trip per write, build/sweeps/
# x_round_trip_fs, killed after 8 s should it still wait), large_cells (the
# font's box widened to 8,000 x 32,000 units: an atlas of 8,576 x 1,072 whose
# every rewrite is a 9 MB image), drag_4k (a 3840 x 2160 window dragged:
# 120 resizes 16 ms apart, as a window manager sends them; run it under
# WM=openbox), max_window (16,384 x 16,384, the largest window GL presents,
# for 4 s), huge_resizes (between 16,384 x 16,384 and 16,000 x 16,300 every
# 150 ms), resize_sweep (sweeps/resize_race.sh's sizes), stops_in_exposes
# (100 stops of 300 ms at random during exposes about 2 ms apart, SIGSTOP and
# Ctrl-Z's SIGTSTP in turn: the stops that held the server counted),
# mesa_debug (MESA_DEBUG=1, a vertex shader whose viewsize is a vec2 that the
# program loads with glUniform2i, so Mesa reports each draw's error on
# standard error: a terminal paused by Ctrl-S for 5 s), costly_shader (a
# vertex shader that loops 20,000 times a vertex); all of them by default,
# fuse where that file system was built (libfuse3-dev) and can be mounted.
# Ends with 1 when one of its own tools failed (and says which); each case is
# limited to 120 s.
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
WM=${WM:-none}

fail() {
    echo "FAILED: $*"
    exit 1
}

# One case on the X server of the caller.
one_case() {
    local build=$1 case=$2 dir xwin=$1/support/xwin
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' RETURN
    cp "$build"/run/{monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$dir"
    local preload="LD_PRELOAD=$build/support/libslow_fsync.so" measure=8000 over=1e9
    [ "$case" = random_stops ] && measure=60000 over=250
    [ "$case" = stops_in_exposes ] && measure=70000 over=250
    case $case in max_window | huge_resizes | resize_sweep | mesa_debug) measure=15000 ;; esac
    [ "$case" = fuse ] && measure=12000
    "$xwin" roundtrips "$measure" "$over" >"$dir/trips.txt" &
    local trips=$!
    sleep 0.2
    local prog=(env -C "$dir" "$build/run/text_rendering") fs=
    if [ "$case" = fuse ]; then
        mkdir "$dir/backing" "$dir/mnt"
        mv "$dir"/*.ttf "$dir"/*.glsl "$dir/backing"
        "$build/sweeps/x_round_trip_fs" "$dir/backing" "$dir/mnt" &
        fs=$!
        disown "$fs" # its kill below is no news
        for ((i = 0; i < 100; i++)); do mountpoint -q "$dir/mnt" && break; sleep 0.05; done
        mountpoint -q "$dir/mnt" || fail "the file system did not mount"
        prog=(env -C "$dir/mnt" "$build/run/text_rendering")
    fi
    if [ "$case" = large_cells ]; then
        python3 - "$dir/monospace.ttf" <<'PY' || fail "large_cells: the font could not be patched"
import struct, sys
path = sys.argv[1]
font = bytearray(open(path, "rb").read())
tables = struct.unpack_from(">H", font, 4)[0]
for i in range(tables):
    tag, _, offset, _ = struct.unpack_from(">4sIII", font, 12 + 16 * i)
    if tag == b"head":
        struct.pack_into(">hhhh", font, offset + 36, -4000, -16000, 4000, 16000)
        open(path, "wb").write(font)
        sys.exit(0)
sys.exit(1)
PY
    fi
    if [ "$case" = mesa_debug ]; then
        sed -i 's/uniform ivec2 viewsize;/uniform vec2 viewsize;/' "$dir/font_vertshader.glsl"
        grep -q 'uniform vec2 viewsize;' "$dir/font_vertshader.glsl" || fail "mesa_debug: the shader was not changed"
    fi
    if [ "$case" = costly_shader ]; then
        cat >"$dir/font_vertshader.glsl" <<'GLSL'
#version 330
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texel;
uniform ivec2 viewsize;
out vec2 atlas_texel;
void main()
{
    float f = 0.0;
    for (int i = 0; i < 20000; i++)
        f += sin(float(i) * position.x + position.y);
    vec2 ndc = position / vec2(viewsize) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x + f * 1e-30, -ndc.y, 0.0, 1.0);
    atlas_texel = texel;
}
GLSL
    fi
    case $case in
    runs | fuse | large_cells | drag_4k | max_window | huge_resizes | resize_sweep | costly_shader | stops_in_exposes)
        "${prog[@]}" >/dev/null 2>&1 &
        ;;
    slow_fsync) env "$preload" TR_FSYNC_DELAY_MS=250 "${prog[@]}" >/dev/null 2>&1 & ;;
    stop_at_write) env "$preload" TR_FSYNC_STOP=2 "${prog[@]}" >/dev/null 2>&1 & ;;
    breakpoint)
        gdb -q -batch -ex 'set breakpoint pending on' -ex 'break ren_render_text' -ex run \
            -ex 'shell sleep 3' -ex 'delete' -ex continue --args "${prog[@]}" >"$dir/gdb.txt" 2>&1 &
        ;;
    random_stops) "${prog[@]}" >/dev/null 2>&1 & ;;
    paused_terminal | mesa_debug)
        python3 - "$dir" "$build/run/text_rendering" "$xwin" "$case" <<'PY' &
import os, pty, resource, subprocess, sys, threading, time
d, prog, xwin, case = sys.argv[1:]
master, slave = pty.openpty()
os.write(master, b"\x13")  # Ctrl-S: the terminal's output paused
env = dict(os.environ, MESA_DEBUG="1") if case == "mesa_debug" else None
limit = (lambda: None) if case == "mesa_debug" else \
    (lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (10240, 10240)))
p = subprocess.Popen([prog], cwd=d, stdout=subprocess.DEVNULL, stderr=slave, env=env,
                     preexec_fn=limit)
time.sleep(5)
os.write(master, b"\x11")  # Ctrl-Q
said = []
def drain():  # what the program writes from now on is read, never left to block it
    try:
        while chunk := os.read(master, 65536):
            said.append(chunk)
    except OSError:
        pass
threading.Thread(target=drain, daemon=True).start()
time.sleep(0.5)
print(b"".join(said).decode(errors="replace").strip().split("\n")[0])
subprocess.run([xwin, "close", "test render"])
sys.exit(p.wait(timeout=30))
PY
        ;;
    *) fail "no case $case" ;;
    esac
    local pid=$!
    local ok=0
    if [ -n "$fs" ]; then
        # Should the program hold the server while it writes there, the
        # file system's server waits for ever: if the program still runs
        # after 8 s, that server is ended, the program's writes fail, and
        # the program goes on.
        (sleep 8 && kill -0 "$pid" 2>/dev/null && kill -9 "$fs" && fusermount3 -u -z "$dir/mnt" &&
            echo "the file system had to be killed") >"$dir/killed.txt" 2>&1 &
    fi
    case $case in
    runs | slow_fsync | fuse | large_cells)
        "$xwin" wait "test render" && "$xwin" resizes "test render" 20 && "$xwin" close "test render" || ok=1
        ;;
    stop_at_write)
        local i
        for ((i = 0; i < 200; i++)); do
            local p
            p=$(pgrep -P "$pid" -x text_rendering || echo "$pid")
            [ "$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)" = T ] && break
            sleep 0.05
        done
        ((i < 200)) || fail "the program never stopped at its atlas write"
        sleep 3
        kill -CONT "$p"
        "$xwin" wait "test render" && "$xwin" resizes "test render" 20 && "$xwin" close "test render" || ok=1
        ;;
    drag_4k)
        "$xwin" wait "test render" && "$xwin" resize "test render" 3840 2160 &&
            "$xwin" sizes "test render" 60 16 3824 2148 3840 2160 && "$xwin" close "test render" || ok=1
        ;;
    max_window)
        "$xwin" wait "test render" && "$xwin" resize "test render" 16384 16384 && sleep 4 &&
            "$xwin" resize "test render" 500 500 && sleep 1 && "$xwin" close "test render" || ok=1
        ;;
    huge_resizes)
        "$xwin" wait "test render" && "$xwin" sizes "test render" 10 150 16384 16384 16000 16300 &&
            "$xwin" resize "test render" 500 500 && sleep 1 && "$xwin" close "test render" || ok=1
        ;;
    resize_sweep)
        "$xwin" wait "test render" || ok=1
        "$xwin" sizes "test render" 100 2 500 500 32767 32767 || ok=1
        "$xwin" sizes "test render" 20 30 1 1 2 1 1 2 16384 16384 16385 1 32767 32767 65535 65535 500 500 || ok=1
        sleep 1
        kill -0 "$pid" 2>/dev/null && { "$xwin" close "test render" || ok=1; }
        ;;
    costly_shader)
        "$xwin" wait "test render" && "$xwin" resizes "test render" 20 && "$xwin" close "test render" || ok=1
        ;;
    stops_in_exposes)
        "$xwin" wait "test render" || ok=1
        "$xwin" exposes "test render" 1000000 &
        local exposes=$! n
        for ((n = 0; n < 100; n++)); do
            sleep "0.$((RANDOM % 200 + 50))"
            kill "-$( ((n % 2)) && echo TSTP || echo STOP)" "$pid"
            sleep 0.3
            kill -CONT "$pid"
        done
        kill "$exposes"
        wait "$exposes"
        "$xwin" close "test render" || ok=1
        ;;
    mesa_debug) ;; # the terminal's script closes the window
    breakpoint)
        sleep 6 # gdb's start, the breakpoint's 3 s
        "$xwin" wait "test render" && "$xwin" resizes "test render" 20 && "$xwin" close "test render" || ok=1
        ;;
    random_stops)
        "$xwin" wait "test render" || ok=1
        "$xwin" sizes "test render" 2000 16 500 500 640 560 &
        local sizes=$! n
        for ((n = 0; n < 100; n++)); do
            sleep "0.$((RANDOM % 200 + 50))"
            kill -STOP "$pid"
            sleep 0.3
            kill -CONT "$pid"
        done
        kill "$sizes"
        wait "$sizes"
        "$xwin" resize "test render" 500 500 && "$xwin" close "test render" || ok=1
        ;;
    esac
    wait "$pid"
    local status=$?
    wait "$trips" || fail "$case: the round-trip client failed: $(cat "$dir/trips.txt")"
    [ "$ok" = 0 ] || fail "$case: the window helper failed"
    if [ -n "$fs" ]; then
        fusermount3 -u -z "$dir/mnt" 2>/dev/null
        kill "$fs" 2>/dev/null
        [ -s "$dir/killed.txt" ] && echo "$case: $(cat "$dir/killed.txt")"
    fi
    if [ "$case" = random_stops ] || [ "$case" = stops_in_exposes ]; then
        echo "$case: stops that held the server: $(grep -c '^long round trip' "$dir/trips.txt") of 100;" \
            "$(tail -1 "$dir/trips.txt"), status $status"
    else
        echo "$case: $(tail -1 "$dir/trips.txt"), status $status"
    fi
}

if [ "${1:-}" = --one ]; then
    shift
    one_case "$@"
    exit
fi

build=$(realpath "${1:-build}")
shift
cases=("$@")
if [ ${#cases[@]} = 0 ]; then
    cases=(runs slow_fsync stop_at_write breakpoint random_stops paused_terminal large_cells
        drag_4k max_window huge_resizes resize_sweep stops_in_exposes mesa_debug costly_shader)
    [ -x "$build/sweeps/x_round_trip_fs" ] && [ -e /dev/fuse ] && cases+=(fuse)
fi
echo "window manager: $WM; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=0
for c in "${cases[@]}"; do
    limit=120
    [ "$c" = random_stops ] && limit=150
    [ "$c" = stops_in_exposes ] && limit=150
    [ "$c" = fuse ] && limit=60
    timeout -k 5 "$limit" scripts/xvfb.sh sweeps/under_wm.sh "$WM" "$self" --one "$build" "$c"
    s=$?
    if [ "$s" != 0 ]; then
        echo "FAILED: $c ended with status $s$([ "$s" = 124 ] && echo ', out of time')"
        failed=1
    fi
done
exit "$failed"
