#!/usr/bin/env bash
# Builds the program (without the tests) in build-program/ and starts it in
# build-program/run/, next to its font and shaders. Without a display it runs
# it under Xvfb, saves the first frame as build-program/run/screenshot.png and
# closes the window as its close button does. The folder is its own, so that
# this build and the tests' (build/, made by ./test.sh) never reconfigure each
# other.
set -euo pipefail
cd "$(dirname "$0")"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  scripts/setup.sh program
  targets=(text_rendering)
else
  scripts/setup.sh program headless
  targets=(text_rendering xwin)
fi
scripts/configure.sh program build-program
cmake --build build-program -j"$(nproc)" --target "${targets[@]}"
if [ ${#targets[@]} -eq 1 ]; then
  cd build-program/run
  exec ./text_rendering
fi
echo "run.sh: no display; running the program under Xvfb"
BUILD_DIR="$PWD/build-program" scripts/xvfb.sh scripts/headless.sh
