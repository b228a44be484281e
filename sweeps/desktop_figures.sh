#!/usr/bin/env bash
# What other clients on the display wait for, for each build given (one
# before a change and one after, say): another client's longest round trip
# in held_server.sh's cases of the redraw's own work (bare; drag_4k under
# openbox), the server grabs the program makes through start-up, its first
# frame and resizes up to 3840 x 2160 and back, the program's own and each
# library's (the count_grabs preload of this tree's build/), and the exit
# statuses of RUNS runs (default 10) of create_resize.sh and resize_race.sh,
# bare and under twm.
#   sweeps/desktop_figures.sh [RUNS] BUILD_DIR ...
set -uo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
runs=10
[[ "${1:-}" =~ ^[0-9]+$ ]] && { runs=$1; shift; }
xwin=$PWD/build/support/xwin count=$PWD/build/support/libcount_grabs.so
scripts/setup.sh python3 >/dev/null # held_server.sh's terminal cases
[ -x "$xwin" ] && [ -e "$count" ] || { echo "desktop_figures.sh: build/ first (its xwin and count_grabs)"; exit 1; }

# The grabs of one run on the caller's X server.
grabs() {
    local build=$1 dir
    dir=$(mktemp -d)
    cp "$build"/run/{monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$dir"
    (cd "$dir" && LD_PRELOAD=$count TR_GRAB_COUNT=$dir/grabs.txt exec "$build/run/text_rendering" >/dev/null 2>&1) &
    local pid=$!
    "$xwin" wait "test render" && "$xwin" sizes "test render" 10 30 3840 2160 500 500 &&
        "$xwin" close "test render"
    wait "$pid"
    local status=$?
    if [ -s "$dir/grabs.txt" ]; then
        echo "server grabs: $(head -1 "$dir/grabs.txt") by the program$(tail -n +2 "$dir/grabs.txt" |
            sed 's/^\([0-9]*\) \(.*\)/, \1 by \2/' | tr -d '\n'), status $status"
    else
        echo "server grabs: none counted, the preload did not load; status $status"
    fi
    rm -rf "$dir"
}
[ "${1:-}" = --grabs ] && { grabs "$(realpath "$2")"; exit; }

for b in "$@"; do
    build=$(realpath "$b")
    echo "== $build ($(git -C "$build/.." rev-parse --short HEAD 2>/dev/null || echo '?')), load $(cut -d' ' -f1-3 /proc/loadavg)"
    scripts/xvfb.sh "$self" --grabs "$build"
    sweeps/held_server.sh "$build" runs max_window huge_resizes resize_sweep stops_in_exposes \
        mesa_debug costly_shader | grep -v '^window manager'
    WM=openbox sweeps/held_server.sh "$build" drag_4k | grep -v '^window manager' | sed 's/^/openbox: /'
    for wm in none twm; do
        echo "resize at creation, $wm: $(XWIN=$xwin WM=$wm sweeps/create_resize.sh "$build" "$runs" |
            grep '^exit status' | sort | paste -sd';')"
        WM=$wm XWIN=$xwin sweeps/resize_race.sh "$build" "$runs" >"$build/resize_race_$wm.txt"
        echo "resize sweep, $wm: $(grep -E '^exit status|^the race' "$build/resize_race_$wm.txt" | sort | paste -sd';')"
    done
done
