#!/usr/bin/env bash
# Installs the Debian packages a task needs, if any is missing. Packages are
# installed without their recommendations, so every one used is named here.
# Usage: scripts/setup.sh GROUP|PACKAGE ...
#   program   build and run the program
#   headless  run it without a display: Xvfb and the window helper (support/xwin)
#   tests     the test suite (and program, headless), weston among it
# Any other word is a package name (the fuzzers and benchmarks add their own).
set -euo pipefail

packages=()
add_program() {
  packages+=(
    cmake make g++ pkg-config   # the build
    libsdl2-dev                 # window, GL context, events
    libx11-dev                  # the window's size as the X server has it
    libglew-dev                 # GL entry points beyond 1.1
    libgl1-mesa-dev libgl1-mesa-dri  # OpenGL; llvmpipe renders where there is no GPU
    libstb-dev                  # stb_truetype and stb_image_write
    libunistring-dev            # UTF-8 decoding (u8_mbtouc)
    fonts-dejavu-core           # DejaVu Sans Mono, the default font
  )
}
add_headless() {
  packages+=(
    xvfb xauth                  # a real X server
    libx11-dev libxtst-dev      # the helper that screenshots and drives the window
  )
}
add_tests() {
  add_program
  add_headless
  packages+=(
    libgtest-dev libgmock-dev   # GoogleTest, and GoogleMock's matchers
    weston xwayland             # a Wayland compositor on the tests' X server, with Xwayland
    # What SDL's Wayland driver runs on: the Wayland client libraries, the
    # keymaps, client-side decorations and EGL, which SDL loads itself.
    libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0 libdecor-0-0 libegl1
  )
}

[ $# -gt 0 ] || set -- program
for arg in "$@"; do
  case $arg in
    program) add_program ;;
    headless) add_headless ;;
    tests) add_tests ;;
    *) packages+=("$arg") ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo)
else
  echo "setup: missing packages and no root or sudo; run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
