#!/usr/bin/env bash
# Inside Xvfb, from build/run/: starts the program, waits for its first frame,
# saves the window as screenshot.png and closes it through its close button.
set -euo pipefail
xwin=../tests/xwin
./text_rendering &
pid=$!
"$xwin" wait "test render"
"$xwin" shot "test render" screenshot.png
"$xwin" close "test render"
status=0
wait "$pid" || status=$?
echo "run.sh: the program exited with status $status"
echo "run.sh: screenshot: $PWD/screenshot.png"
echo "run.sh: atlas:      $PWD/atlas.png"
exit "$status"
