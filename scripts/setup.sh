#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, if any is missing.
# Usage: scripts/setup.sh [extra-package ...]
set -euo pipefail

packages=(
  cmake g++ pkg-config        # the build
  libsdl2-dev                 # window, GL context, events
  libglew-dev                 # GL entry points beyond 1.1
  libgl1-mesa-dev libgl1-mesa-dri  # OpenGL; llvmpipe renders where there is no GPU
  libstb-dev                  # stb_truetype and stb_image_write
  libunistring-dev            # UTF-8 decoding (u8_mbtouc)
  fonts-dejavu-core           # DejaVu Sans Mono, the default font
  libgtest-dev libbenchmark-dev  # tests and benchmarks
  libx11-dev libxtst-dev      # the test helper that screenshots and drives the window
  xvfb xauth                  # a real X server for the tests
  "$@"
)

missing=()
for p in "${packages[@]}"; do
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
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
