#!/usr/bin/env bash
# Resizes that race the swap: a client that ignores the size hints sends the
# window between 500 x 500 and 32,767 x 32,767 every 2 ms, a hundred rounds,
# then tiny, huge and too-large sizes in quick succession, each synced and
# 30 ms apart, twenty rounds; then the window is closed by its close button.
# Each run is the program on an Xvfb of its own, under the window manager WM
# (none: without one; twm, fluxbox and icewm pass such resizes through to the
# window), limited to 120 s; its exit status is counted. The sweep fails when
# a run does not end with 0, and also when its own tools fail (the window
# helper, the window manager, the time limit): each such run says which.
# It also counts the runs in which a resize beyond what GL can present landed
# in a redraw's gap between the program's size read and GL's own, which
# nothing the program does can close: GL then ran out of memory for the
# frame (a GL_OUT_OF_MEMORY line, where the context has a depth buffer), and
# Mesa's software driver may crash at a later swap (status 139).
#   [WM=twm] sweeps/resize_race.sh [BUILD_DIR [RUNS]]    (default build/ and 10 runs)
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
sizes=(1 1 2 1 1 2 16384 16384 16385 1 32767 32767 65535 65535 500 500)

# One run on the X server of the caller: the status, the redraws and GL
# errors counted, and on a failure the first lines of both outputs.
one_run() {
    local build=$1 dir
    shift
    dir=$(mktemp -d)
    cp "$build"/run/{monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$dir"
    (cd "$dir" && exec "$build/run/text_rendering" >out.txt 2>err.txt) &
    local pid=$! xwin=${XWIN:-$build/support/xwin} tools=
    # Each step is taken whatever became of the one before, so that the
    # close is always sent: a window manager may leave the window where the
    # helper cannot read it (above the screen's top), which is no fault.
    "$xwin" wait "test render" || tools+=" wait"
    "$xwin" sizes "test render" 100 2 500 500 32767 32767 || tools+=" fast sizes"
    "$xwin" sizes "test render" 20 30 "$@" || tools+=" sizes"
    sleep 1 # the redraws of the last size
    kill -0 "$pid" 2>/dev/null && { "$xwin" close "test render" || tools+=" close"; }
    wait "$pid"
    local status=$?
    local oom
    oom=$(grep -c 'GL_OUT_OF_MEMORY' "$dir/out.txt")
    echo "status $status, redraws $(grep -c '^rendering text' "$dir/out.txt")," \
        "GL errors $(grep -c glError "$dir/out.txt"), out of memory $oom"
    { [ "$oom" != 0 ] || [ "$status" -gt 128 ]; } && echo "race reached"
    # A tool that failed beside a program that ended badly is that ending.
    [ -n "$tools" ] && [ "$status" = 0 ] && echo "tool failed:$tools"
    if [ "$status" != 0 ]; then
        grep -v '^rendering text\|^prova' "$dir/out.txt" | head -5
        head -20 "$dir/err.txt"
    fi
    rm -rf "$dir"
}

if [ "${1:-}" = --one-run ]; then
    shift
    one_run "$@"
    exit
fi

build=$(realpath "${1:-build}")
runs=${2:-10}
wm=${WM:-none}
echo "window manager: $wm; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A count
reached=0
for ((i = 1; i <= runs; i++)); do
    line=$(timeout -k 5 120 scripts/xvfb.sh sweeps/under_wm.sh "$wm" "$self" --one-run "$build" \
        "${sizes[@]}" 2>&1)
    s=$?
    status=$(grep -o '^status [0-9]*' <<<"$line" | tail -1 | cut -d' ' -f2)
    if grep -q '^tool failed' <<<"$line"; then
        status="0 (a tool failed)"
    elif [ "$s" = 124 ] || [ "$s" = 137 ]; then
        status="none (out of time)"
    elif [ "$s" = 3 ]; then
        status="none (the window manager failed)"
    fi
    count[${status:-none}]=$((${count[${status:-none}]:-0} + 1))
    grep -q '^race reached' <<<"$line" && reached=$((reached + 1))
    echo "run $i: $line"
done
for s in "${!count[@]}"; do echo "exit status $s: ${count[$s]} of $runs runs"; done
echo "the race reached (GL out of memory, or a crash): $reached of $runs runs"
[ "${count[0]:-0}" = "$runs" ]
