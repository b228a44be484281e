#!/usr/bin/env bash
# A resize the moment the window is created: a client told of each new
# top-level window by the server (CreateNotify) resizes it to 32,767 x 32,767
# while it is still hidden, before the program has started GL (xwin created),
# as users' tools that place windows do; then the window is waited for and
# closed by its close button. Each run is the program on an Xvfb of its own,
# under the window manager WM (none: without one), limited to 60 s; its exit
# status and GL errors are counted. Fails when a run does not end with 0.
# XWIN: the window helper to use (another build's program, this one's helper).
#   [WM=twm] sweeps/create_resize.sh [BUILD_DIR [RUNS]]    (default build/ and 10 runs)
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

# One run on the X server of the caller.
one_run() {
    local build=$1 dir xwin=${XWIN:-$1/support/xwin}
    dir=$(mktemp -d)
    cp "$build"/run/{monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$dir"
    mkfifo "$dir/watching"
    "$xwin" created "test render" 32767 32767 >"$dir/watching" &
    local watcher=$!
    head -1 "$dir/watching" >/dev/null # it watches before the program starts
    (cd "$dir" && exec "$build/run/text_rendering" >out.txt 2>err.txt) &
    local pid=$!
    wait "$watcher"
    local watched=$?
    "$xwin" wait "test render" >/dev/null 2>&1
    kill -0 "$pid" 2>/dev/null && "$xwin" close "test render"
    wait "$pid"
    local status=$?
    echo "status $status, window resized at creation: $([ "$watched" = 0 ] && echo yes || echo no)," \
        "GL errors $(grep -c glError "$dir/out.txt")"
    [ "$status" != 0 ] && grep -v '^rendering text\|^prova' "$dir/out.txt" | head -3
    rm -rf "$dir"
}

if [ "${1:-}" = --one-run ]; then
    one_run "$2"
    exit
fi

build=$(realpath "${1:-build}")
runs=${2:-10}
wm=${WM:-none}
echo "window manager: $wm; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A count
for ((i = 1; i <= runs; i++)); do
    line=$(timeout -k 5 60 scripts/xvfb.sh sweeps/under_wm.sh "$wm" "$self" --one-run "$build" 2>&1)
    status=$(grep -o '^status [0-9]*' <<<"$line" | tail -1 | cut -d' ' -f2)
    count[${status:-none}]=$((${count[${status:-none}]:-0} + 1))
    echo "run $i: $line"
done
for s in "${!count[@]}"; do echo "exit status $s: ${count[$s]} of $runs runs"; done
[ "${count[0]:-0}" = "$runs" ]
