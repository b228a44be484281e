#!/usr/bin/env bash
# Closes at the first redraw: the program started and closed by its close
# button as soon as its first frame shows, RUNS times, on JOBS X servers at
# once (one Xvfb each, the runs on it one after another). Prints each exit
# status's count and, for every run that did not end with 0, its status and
# standard error.
#   sweeps/close_race.sh [BUILD_DIR [RUNS [JOBS]]]   (build/, 2000 runs, 4 jobs)
# XWIN names another build's window helper (for a program built without one).
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

# RUNS runs on the X server of the caller, one "status N" line each.
runs_here() {
    local build=$1 runs=$2 dir xwin=${XWIN:-$1/support/xwin}
    dir=$(mktemp -d)
    cp "$build"/run/{monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$dir"
    for ((i = 0; i < runs; i++)); do
        (cd "$dir" && exec "$build/run/text_rendering" >out.txt 2>err.txt) &
        local pid=$!
        "$xwin" wait "test render" && "$xwin" close "test render"
        wait "$pid"
        local status=$?
        echo "status $status"
        if [ "$status" != 0 ]; then
            sed 's/^/  stderr: /' "$dir/err.txt" | head -20
            grep -v '^rendering text\|^prova' "$dir/out.txt" | sed 's/^/  stdout: /' | head -5
        fi
    done
    rm -rf "$dir"
}

if [ "${1:-}" = --here ]; then
    shift
    runs_here "$@"
    exit
fi

build=$(realpath "${1:-build}")
runs=${2:-2000}
jobs=${3:-4}
out=$(mktemp -d)
for ((j = 0; j < jobs; j++)); do
    n=$((runs / jobs + (j < runs % jobs ? 1 : 0)))
    scripts/xvfb.sh "$self" --here "$build" "$n" >"$out/$j.txt" 2>&1 &
done
wait
cat "$out"/*.txt | grep -v '^status 0$' | grep -v '^status' ; true
echo "$(cat "$out"/*.txt | grep -c '^status ') runs"
cat "$out"/*.txt | grep '^status ' | sort | uniq -c
bad=$(cat "$out"/*.txt | grep '^status ' | grep -vc '^status 0$')
rm -rf "$out"
echo "bad statuses: $bad"
[ "$bad" = 0 ]
