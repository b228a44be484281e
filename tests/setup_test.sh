#!/usr/bin/env bash
# scripts/setup.sh on a system whose package manager is not apt: every
# command of this one on the PATH but dpkg* and apt*, as links in a directory
# of their own. Each case runs the set-up there and checks its status and
# what it says is missing; the cases that hide files do it in a mount
# namespace of their own, over tmpfs, so that nothing else sees it.
#   tests/setup_test.sh [CASE ...]    every case by default; ctest runs one each
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
setup=$here/scripts/setup.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
debian_font_dir=/usr/share/fonts/truetype/dejavu

# links DIR [NAME ...]: DIR holds a link to each command on the PATH (the
# first of a name) except dpkg*, apt* and the NAMEs.
links() {
  local dir=$1 d f n
  shift
  local -A seen=()
  for n in "$@"; do seen[$n]=1; done
  local targets=()
  mkdir -p "$dir"
  IFS=: read -ra path <<<"$PATH"
  for d in "${path[@]}"; do
    for f in "$d"/*; do
      n=${f##*/}
      [[ -n ${seen[$n]:-} || $n == dpkg* || $n == apt* || -d $f || ! -x $f ]] && continue
      seen[$n]=1
      targets+=("$f")
    done
  done
  ln -s -t "$dir" -- "${targets[@]}"
}

# on_system [VAR=VALUE ...] -- COMMAND ...: runs the command on the PATH of
# links in $bin (plus the variables), with no pkg-config search path of its
# own, and the directories in $hide covered by empty tmpfs; sets status and
# out (standard output and error).
on_system() {
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  status=0
  # shellcheck disable=SC2016 # $HIDE and $@ are the inner shell's
  out=$(env -u PKG_CONFIG_PATH PATH="$bin" "${vars[@]}" ${hide:+HIDE="$hide"} \
    ${hide:+unshare -m --propagation private bash -c \
      'for d in $HIDE; do mount -t tmpfs -o size=64k,ro none "$d"; done; exec "$@"' _} \
    "$@" 2>&1) || status=$?
}
# run_setup [VAR=VALUE ...] -- ARGS: the set-up on that system.
run_setup() {
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  on_system "${vars[@]}" -- "$setup" "$@"
}

fail() {
  echo "FAIL ($case): $*" >&2
  echo "--- set-up said (status $status):" >&2
  echo "$out" >&2
  exit 1
}
expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1"; }
# expect_missing LINE ...: the set-up named exactly these needs (each line's
# start), never a command that the shell could not find.
expect_missing() {
  local line listed
  [[ $out != *"command not found"* ]] || fail "a command was not found"
  for line in "$@"; do
    grep -qF -- "  $line" <<<"$out" || fail "'$line' not named"
  done
  listed=$(grep -c '^  ' <<<"$out" || true)
  [ "$listed" -eq $# ] || fail "$listed needs named, expected $#"
}
# The advice of a system without apt: the package names given as examples.
expect_advice() {
  grep -qF 'no apt-get here' <<<"$out" || fail "no word that apt-get is absent"
  grep -qF 'package names are examples' <<<"$out" || fail "the package names not called examples"
}
namespaces() {
  unshare -m --propagation private true 2>/dev/null || {
    echo "skipped: no mount namespace here"
    exit 77
  }
}

# Everything the tests need is here (they run after ./test.sh's set-up).
case_found() {
  run_setup -- tests
  expect_status 0
  [ -z "$out" ] || fail "said something with nothing missing"
}

# pkg-config finds no module: each library the build asks pkg-config for is
# named, with its Debian package and the other families' as examples.
case_no_modules() {
  mkdir "$tmp/empty"
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  expect_status 1
  expect_advice
  expect_missing 'pkg-config module sdl2: e.g. libsdl2-dev (Debian), SDL2-devel (Fedora)' \
    'pkg-config module glew: e.g. libglew-dev (Debian)' 'pkg-config module gl: e.g. libgl1-mesa-dev (Debian)' \
    'pkg-config module x11: e.g. libx11-dev (Debian)' 'pkg-config module xtst: e.g. libxtst-dev (Debian)' \
    'pkg-config module gtest: e.g. libgtest-dev (Debian)' 'pkg-config module gmock: e.g. libgmock-dev (Debian)'
}

# No C++ compiler and no weston: the commands are named, and the headers that
# only a compiler can check are named as not checked.
case_no_compiler() {
  bin=$tmp/fewer
  links "$bin" c++ weston
  run_setup -- tests
  expect_status 1
  expect_advice
  expect_missing 'command c++: e.g. g++ (Debian), gcc-c++ (Fedora), gcc (Arch)' \
    'header <stb/stb_truetype.h> (not checked: no c++)' \
    'header <stb/stb_image_write.h> (not checked: no c++)' \
    'header <unistr.h> and library -lunistring (not checked: no c++)' \
    'command weston: e.g. weston (Debian)'
}

# The stb headers and Debian's font directory hidden, and fontconfig knowing
# no font: the headers and the font are named.
case_no_headers_or_font() {
  namespaces
  [ -f /usr/include/stb/stb_truetype.h ] || { echo "skipped: stb is not in /usr/include/stb"; exit 77; }
  echo '<fontconfig></fontconfig>' >"$tmp/fonts.conf"
  hide="/usr/include/stb $debian_font_dir" run_setup FONTCONFIG_FILE="$tmp/fonts.conf" -- program
  expect_status 1
  expect_advice
  expect_missing 'header <stb/stb_truetype.h>: e.g. libstb-dev (Debian)' \
    'header <stb/stb_image_write.h>: e.g. libstb-dev (Debian)' \
    'font DejaVu Sans Mono (at Debian'
}

# Debian's font directory hidden, DejaVu Sans Mono elsewhere, where only
# fontconfig knows it: the set-up finds it, and so does CMake, which still
# takes the font that -DDEFAULT_FONT names.
case_font_elsewhere() {
  namespaces
  local font=$debian_font_dir/DejaVuSansMono.ttf
  [ -f "$font" ] || font=$(fc-match -f '%{file}' 'DejaVu Sans Mono:style=Book')
  mkdir "$tmp/fonts" "$tmp/fc-cache" "$tmp/other"
  cp "$font" "$tmp/fonts/DejaVuSansMono.ttf"
  cp "$font" "$tmp/other/Other.ttf"
  echo "<fontconfig><dir>$tmp/fonts</dir><cachedir>$tmp/fc-cache</cachedir></fontconfig>" >"$tmp/fonts.conf"
  [ -d "$debian_font_dir" ] && hide=$debian_font_dir
  run_setup FONTCONFIG_FILE="$tmp/fonts.conf" -- program
  expect_status 0
  [ -z "$out" ] || fail "said something with nothing missing"
  local cmake
  cmake=$(command -v cmake)
  on_system FONTCONFIG_FILE="$tmp/fonts.conf" -- "$cmake" -S "$here" -B "$tmp/found" -DTR_TESTS=OFF
  expect_status 0
  on_system FONTCONFIG_FILE="$tmp/fonts.conf" -- "$cmake" -S "$here" -B "$tmp/named" -DTR_TESTS=OFF \
    -DDEFAULT_FONT="$tmp/other/Other.ttf"
  expect_status 0
  out=$(grep -h DEFAULT_FONT: "$tmp/found/CMakeCache.txt" "$tmp/named/CMakeCache.txt")
  [ "$out" = "DEFAULT_FONT:FILEPATH=$tmp/fonts/DejaVuSansMono.ttf
DEFAULT_FONT:FILEPATH=$tmp/other/Other.ttf" ] || fail "CMake did not take the font found, then the one named"
  cmp -s "$font" "$tmp/found/run/monospace.ttf" || fail "run/monospace.ttf is not the font found"
}

# Where apt-get exists (here one that records what it is asked), it is asked
# for the Debian package of each need that is missing, and what is still
# missing afterwards is named.
case_apt_installs() {
  [ "$(id -u)" -eq 0 ] || { echo "skipped: apt-get is run without sudo only as root"; exit 77; }
  mkdir "$tmp/empty"
  printf '#!/bin/sh\necho "$*" >>%q\n' "$tmp/apt.log" >"$bin/apt-get"
  chmod +x "$bin/apt-get"
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  expect_status 1
  grep -qF 'still missing' <<<"$out" || fail "not said that needs are still missing"
  expect_missing 'pkg-config module sdl2' 'pkg-config module glew' 'pkg-config module gl:' \
    'pkg-config module x11' 'pkg-config module xtst' 'pkg-config module gtest' 'pkg-config module gmock'
  local asked
  asked=$(cat "$tmp/apt.log")
  [ "$asked" = "update -qq
install -y -qq --no-install-recommends libsdl2-dev libx11-dev libglew-dev libgl1-mesa-dev libxtst-dev libgtest-dev libgmock-dev" ] ||
    { out=$asked; fail "apt-get was asked otherwise"; }
}

mapfile -t every < <(declare -F | awk '$3 ~ /^case_/ { print substr($3, 6) }')
[ $# -gt 0 ] || set -- "${every[@]}"
for case in "$@"; do
  bin=$tmp/bin hide=
  rm -rf "${tmp:?}"/*
  links "$bin"
  "case_$case"
  echo "ok: $case"
done
