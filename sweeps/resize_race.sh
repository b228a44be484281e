#!/usr/bin/env bash
# Resizes that race the swap: a client that ignores the size hints sends the
# window tiny, huge and too-large sizes in quick succession, each synced and
# 30 ms apart, twenty rounds; then the window is closed by its close button.
# Each run is the program on an Xvfb of its own; its exit status is counted.
#   sweeps/resize_race.sh [BUILD_DIR [RUNS]]    (default build/ and 10 runs)
# XWIN names another build's window helper (for a program built without one).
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
    local pid=$! xwin=${XWIN:-$build/support/xwin}
    "$xwin" wait "test render" &&
        "$xwin" sizes "test render" 20 30 "$@" &&
        "$xwin" wait "test render" &&
        "$xwin" close "test render"
    wait "$pid"
    local status=$?
    echo "status $status, redraws $(grep -c '^rendering text' "$dir/out.txt")," \
        "GL errors $(grep -c glError "$dir/out.txt")"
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
declare -A count
for ((i = 1; i <= runs; i++)); do
    line=$(scripts/xvfb.sh "$self" --one-run "$build" "${sizes[@]}" 2>&1)
    status=$(grep -o '^status [0-9]*' <<<"$line" | tail -1 | cut -d' ' -f2)
    count[${status:-none}]=$((${count[${status:-none}]:-0} + 1))
    echo "run $i: $line"
done
for s in "${!count[@]}"; do echo "exit status $s: ${count[$s]} of $runs runs"; done
[ "${count[0]:-0}" = "$runs" ]
