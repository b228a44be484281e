#!/usr/bin/env bash
# Under an X server without a desktop: starts the program in BUILD_DIR/run/,
# waits for its first frame, saves the window as screenshot.png and closes it
# through its close button. Ends the program if any step fails.
#   scripts/headless.sh    (BUILD_DIR: build/ by default; ./run.sh gives build-program/)
set -euo pipefail
me=$(basename "$0")
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
xwin=$build/support/xwin
cd "$build/run"
./text_rendering &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
"$xwin" wait "test render"
"$xwin" shot "test render" screenshot.png
"$xwin" close "test render"
status=0
wait "$pid" || status=$?
trap - EXIT
echo "$me: the program exited with status $status"
echo "$me: screenshot: $PWD/screenshot.png"
echo "$me: atlas:      $PWD/atlas.png"
exit "$status"
