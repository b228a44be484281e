#!/usr/bin/env bash
# Builds the program (without the tests) and starts it in build/run/, next to
# its font and shaders. Without a display it runs it under Xvfb, saves the
# first frame as build/run/screenshot.png and closes the window as its close
# button does.
set -euo pipefail
cd "$(dirname "$0")"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  scripts/setup.sh program
  targets=(text_rendering)
else
  scripts/setup.sh program headless
  targets=(text_rendering xwin)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target "${targets[@]}"
if [ ${#targets[@]} -eq 1 ]; then
  cd build/run
  exec ./text_rendering
fi
echo "run.sh: no display; running the program under Xvfb"
scripts/xvfb.sh scripts/headless.sh
