#!/usr/bin/env bash
# Builds the program and starts it in build/run/, next to its font and shaders.
# Without a display it runs it under Xvfb, saves the first frame as
# build/run/screenshot.png and closes the window as its close button does.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target text_rendering xwin
cd build/run
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./text_rendering
fi
echo "run.sh: no display; running the program under Xvfb"
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" ../../scripts/headless.sh
