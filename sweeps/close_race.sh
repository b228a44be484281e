#!/usr/bin/env bash
# Closes at the first redraw: the program started and closed by its close
# button as soon as its first frame shows, RUNS times, on JOBS X servers at
# once (one Xvfb each, the runs on it one after another). Prints each exit
# status's count and, for every run that did not end with 0, its status and
# standard error. Each run has RUN_SECONDS (60) to end: a program still
# running then is ended and counted as timed out. A failure of the sweep's own
# tools (the X server, the window helper) ends that job and is a failure of
# the sweep, named with what failed; the status is 0 only when every run was
# made and ended with 0.
#   sweeps/close_race.sh [BUILD_DIR [RUNS [JOBS]]]   (build/, 2000 runs, 4 jobs)
# XWIN names another build's window helper (for a program built without one).
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.." || exit 1
limit=${RUN_SECONDS:-60}

# RUNS runs on the X server of the caller, one "status N" line each (or
# "status timed out"); a helper that fails gives a "tool failed" line, the
# program is ended and no more runs are made.
runs_here() {
    local build=$1 runs=$2 dir xwin=${XWIN:-$1/support/xwin}
    dir=$(mktemp -d)
    cp "$build"/run/{monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$dir"
    for ((i = 0; i < runs; i++)); do
        (cd "$dir" && exec timeout -k 5 "$limit" "$build/run/text_rendering" >out.txt 2>err.txt) &
        local pid=$! tool=0 step=wait
        timeout -k 5 "$limit" "$xwin" wait "test render" 2>"$dir/xwin.txt" &&
            step=close && timeout -k 5 "$limit" "$xwin" close "test render" 2>"$dir/xwin.txt" || tool=$?
        if [ "$tool" != 0 ]; then
            kill "$pid" 2>/dev/null
            wait "$pid"
            echo "tool failed at run $((i + 1)) of $runs: $xwin $step, status $tool"
            sed 's/^/  xwin: /' "$dir/xwin.txt" | head -5
            sed 's/^/  program stderr: /' "$dir/err.txt" | head -5
            break
        fi
        wait "$pid"
        local status=$?
        if [ "$status" = 124 ]; then
            echo "status timed out"
        else
            echo "status $status"
        fi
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
trap 'rm -rf "$out"' EXIT
pids=()
for ((j = 0; j < jobs; j++)); do
    n=$((runs / jobs + (j < runs % jobs ? 1 : 0)))
    scripts/xvfb.sh "$self" --here "$build" "$n" >"$out/$j.txt" 2>&1 &
    pids+=($!)
done
tools=0
for j in "${!pids[@]}"; do
    wait "${pids[j]}" || {
        echo "job $j: its X server or the job itself failed (status $?):"
        grep -v '^status \|^  ' "$out/$j.txt" | head -5 | sed 's/^/  /'
        tools=$((tools + 1))
    }
done
cat "$out"/*.txt | grep -v '^status 0$' | grep -v '^status' ; true
made=$(cat "$out"/*.txt | grep -c '^status ')
echo "$made runs of $runs"
cat "$out"/*.txt | grep '^status ' | sort | uniq -c
bad=$(cat "$out"/*.txt | grep '^status ' | grep -vc '^status 0$')
failed=$(cat "$out"/*.txt | grep -c '^tool failed')
echo "bad statuses: $bad, tool failures: $((failed + tools)), runs not made: $((runs - made))"
[ "$bad" = 0 ] && [ "$failed" = 0 ] && [ "$tools" = 0 ] && [ "$made" = "$runs" ]
