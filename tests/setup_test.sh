#!/usr/bin/env bash
# scripts/setup.sh on a system whose package manager is not apt: every
# command of this one on the PATH but dpkg* and apt*, as links in a directory
# of their own. Each case runs the set-up there and checks its status and
# what it says is missing; the cases that hide files do it in a mount
# namespace of their own, over tmpfs, so that nothing else sees it. The cases
# of a system with apt put fake apt-get, sudo and id commands there, which
# record what they are asked: no package of this machine is touched.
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
    if [ "$(id -u)" -ne 0 ]; then
      echo "skipped: a mount namespace (unshare -m) needs root"
    else
      echo "skipped: no mount namespace here"
    fi
    exit 77
  }
}

# Everything the tests need is here (they run after ./test.sh's set-up).
case_found() {
  run_setup -- tests
  expect_status 0
  [ -z "$out" ] || fail "said something with nothing missing"
}

# A module whose header links only with its library (Google Benchmark's
# registers itself at start-up) is found when it is installed.
case_found_header_needing_its_library() {
  pkg-config --exists benchmark || { echo "skipped: no Google Benchmark here"; exit 77; }
  run_setup -- libbenchmark-dev
  expect_status 0
  [ -z "$out" ] || fail "said something with Google Benchmark installed: $out"
}

# pkg-config finds no module: each library the build asks pkg-config for is
# named, with its Debian package and the other families' as examples.
case_no_modules() {
  mkdir "$tmp/empty"
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  expect_status 1
  expect_advice
  expect_missing 'pkg-config module sdl2 and header <SDL2/SDL.h>: e.g. libsdl2-dev (Debian), SDL2-devel (Fedora)' \
    'pkg-config module glew and header <GL/glew.h>: e.g. libglew-dev (Debian)' \
    'pkg-config module gl and header <GL/gl.h>: e.g. libgl1-mesa-dev (Debian)' \
    'pkg-config module x11 and header <X11/Xlib.h>: e.g. libx11-dev (Debian)' \
    'pkg-config module xtst and header <X11/extensions/XTest.h>: e.g. libxtst-dev (Debian)' \
    'pkg-config module gtest and header <gtest/gtest.h>: e.g. libgtest-dev (Debian)' \
    'pkg-config module gmock and header <gmock/gmock.h>: e.g. libgmock-dev (Debian)'
}

# header_file HEADER FLAGS...: the file the compiler takes for the header.
header_file() {
  local header=$1
  shift
  echo "#include <$header>" | c++ -x c++ -E - "$@" 2>/dev/null |
    awk -v h="/$header\"" '!found && index($0, "# 1 \"") == 1 && index($0, h) { split($0, f, "\""); print f[2]; found = 1 }'
}
# A library half there: GLEW's pkg-config file found, its header's directory
# gone (Debian 12 keeps GL's there too, Debian 14 not). Each library whose
# header went is named, by its header too.
case_headers_gone() {
  namespaces
  local glew gl
  # shellcheck disable=SC2046 # the flags are words
  glew=$(header_file GL/glew.h $(pkg-config --cflags glew)) gl=$(header_file GL/gl.h)
  [ -n "$glew" ] || { echo "skipped: the compiler finds no GL/glew.h"; exit 77; }
  hide=${glew%/*} run_setup -- program
  expect_status 1
  if [ "${gl%/*}" = "${glew%/*}" ]; then
    expect_missing 'pkg-config module glew and header <GL/glew.h>: e.g. libglew-dev (Debian)' \
      'pkg-config module gl and header <GL/gl.h>: e.g. libgl1-mesa-dev (Debian)'
  else
    expect_missing 'pkg-config module glew and header <GL/glew.h>: e.g. libglew-dev (Debian)'
  fi
}

# libdecor without a plugin draws no title bar on Wayland: the plugin is
# one of the program's needs.
case_no_decoration_plugin() {
  namespaces
  local dir
  dir=$(compgen -G '/usr/lib/*/libdecor/plugins-1' | head -1) || true
  [ -n "$dir" ] || { echo "skipped: no libdecor plugin directory here"; exit 77; }
  hide=$dir run_setup -- program
  expect_status 1
  expect_missing 'a decoration plugin of libdecor (libdecor/plugins-1/*.so): e.g. libdecor-0-plugin-1-cairo (Debian)'
}

# No C++ compiler and no weston: the commands are named, and the headers that
# only a compiler can check are named as not checked (those of the
# pkg-config modules go unchecked, the modules being found).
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

# fake NAME BODY: a command of that name in $bin, a shell script.
fake() {
  rm -f "$bin/$1"
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
# An apt-get that records each call (as root or not, and the frontend it
# got) in $tmp/apt.log, and does what $tmp/apt.sh says (nothing by default).
fake_apt() {
  : >"$tmp/apt.sh"
  fake apt-get "echo \"\${FAKE_ROOT:+root }DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$*\" >>$tmp/apt.log
. $tmp/apt.sh"
}
# A user who is not root: id -u says 1000 but under the fake sudo.
fake_user() {
  fake id "if [ \"\$1\" = -u ]; then [ -n \"\${FAKE_ROOT:-}\" ] && echo 0 || echo 1000; else exec $(command -v id) \"\$@\"; fi"
}
# A sudo that records its calls in $tmp/sudo.log and runs the command as sudo
# does, with the environment reset but for the variables on its command
# line. ASKS=1: it asks a password (on the terminal, once) before it does.
fake_sudo() {
  fake sudo "echo \"sudo \$*\" >>$tmp/sudo.log
if [ ${1:-0} = 1 ] && [ ! -e $tmp/sudo.stamp ]; then
  case \$1 in
    -v) if { read -r pw </dev/tty; } 2>/dev/null && [ \"\$pw\" = secret ]; then touch $tmp/sudo.stamp; exit 0; fi
        echo 'sudo: a terminal is required to read the password' >&2; exit 1 ;;
    *) echo 'sudo: a password is required' >&2; exit 1 ;;
  esac
fi
[ \"\$1\" = -n ] && shift
[ \"\$1\" = -v ] && exit 0
exec env -i PATH=\"\$PATH\" FAKE_ROOT=1 \"\$@\""
}
# The packages the apt cases ask for: the libraries pkg-config cannot find.
asked_for="libsdl2-dev libx11-dev libglew-dev libgl1-mesa-dev libxtst-dev libgtest-dev libgmock-dev"
# What the set-up's apt-get is always given: a mirror waited for 20 s at most, once.
apt_opts="-o Acquire::Retries=0 -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20"
# expect_apt LINE ...: apt-get was called exactly so.
expect_apt() {
  local asked
  asked=$(cat "$tmp/apt.log" 2>/dev/null || true)
  [ "$asked" = "$(printf '%s\n' "$@")" ] || fail "apt-get was asked otherwise: '$asked'"
}
# expect_said TEXT ...: each text is in what the set-up said.
expect_said() {
  local text
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || fail "'$text' not said"
  done
}
# expect_line_works: the line it gave to run as root installs as typed with
# sudo in front: each apt-get call as root, the frontend reaching apt.
expect_line_works() {
  local line
  line=$(grep -A1 'run this as root' <<<"$out" | sed -n '2s/^  //p')
  [ -n "$line" ] || fail "no line to run as root"
  grep -qF -- "--no-install-recommends $asked_for" <<<"$line" || fail "the line does not install $asked_for"
  rm -f "$tmp/apt.log"
  fake_sudo
  on_system -- bash -c "sudo $line"
  expect_status 0
  expect_apt "root DEBIAN_FRONTEND= update" \
    "root DEBIAN_FRONTEND=noninteractive install -y --no-install-recommends $asked_for"
}
# expect_cannot REASON: the set-up said why it cannot install, installed
# nothing and never said it would, and gave a line that works.
expect_cannot() {
  expect_status 1
  expect_said "setup: missing $asked_for, and $1."
  [[ $out != *"installing"* ]] || fail "said it installs"
  [ ! -e "$tmp/apt.log" ] || fail "apt-get was run"
  expect_line_works
}

# Where apt-get exists, it is asked for the Debian package of each need that
# is missing, noninteractive; what is still missing afterwards is named. As
# root it runs apt-get itself, as a user through a sudo that asks nothing.
case_apt_installs() {
  mkdir "$tmp/empty"
  fake_apt
  [ "$(id -u)" -eq 0 ] || { echo "skipped: apt-get is run without sudo only as root"; exit 77; }
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  expect_status 1
  expect_said "setup: installing $asked_for" "still missing"
  expect_missing 'pkg-config module sdl2' 'pkg-config module glew' 'pkg-config module gl ' \
    'pkg-config module x11' 'pkg-config module xtst' 'pkg-config module gtest' 'pkg-config module gmock'
  expect_apt "DEBIAN_FRONTEND=noninteractive $apt_opts update -qq" \
    "DEBIAN_FRONTEND=noninteractive $apt_opts install -y -qq --no-install-recommends $asked_for"
}
case_apt_installs_with_sudo() {
  mkdir "$tmp/empty"
  fake_apt
  fake_user
  fake_sudo
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  expect_status 1
  expect_said "setup: installing $asked_for with sudo" "still missing"
  expect_apt "root DEBIAN_FRONTEND=noninteractive $apt_opts update -qq" \
    "root DEBIAN_FRONTEND=noninteractive $apt_opts install -y -qq --no-install-recommends $asked_for"
}

# A sudo that asks a password: on a terminal it asks, and the set-up goes on
# with sudo; without one, the set-up says that sudo needs a password and
# gives the line to run, having installed nothing and said it would.
case_sudo_asks_on_a_terminal() {
  command -v script >/dev/null || { echo "skipped: no script(1) for a terminal"; exit 77; }
  mkdir "$tmp/empty"
  fake_apt
  fake_user
  fake_sudo 1
  on_system PKG_CONFIG_LIBDIR="$tmp/empty" -- script -qec "$setup tests" /dev/null <<<secret
  out=$(tr -d '\r' <<<"$out")
  expect_status 1
  expect_said "setup: sudo asks for a password, to install $asked_for" \
    "setup: installing $asked_for with sudo" "still missing"
  grep -qx 'sudo -v' "$tmp/sudo.log" || fail "sudo was not asked to check the password"
  expect_apt "root DEBIAN_FRONTEND=noninteractive $apt_opts update -qq" \
    "root DEBIAN_FRONTEND=noninteractive $apt_opts install -y -qq --no-install-recommends $asked_for"
}
case_sudo_asks_without_a_terminal() {
  mkdir "$tmp/empty"
  fake_apt
  fake_user
  fake_sudo 1
  on_system PKG_CONFIG_LIBDIR="$tmp/empty" -- setsid -w "$setup" tests
  expect_said "run this as root (or with sudo in front, on a terminal)"
  expect_cannot "sudo asks for a password, and there is no terminal to ask it on"
}

# Neither root nor sudo: the line to run as root, nothing installed, and no
# sudo offered.
case_user_without_sudo() {
  mkdir "$tmp/empty"
  fake_apt
  fake_user
  rm -f "$bin/sudo"
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  [[ $out != *"with sudo"* ]] || fail "offered sudo, which this system has not got"
  expect_cannot "this user is not root and there is no sudo"
}

# A sudo that refuses this user, asked with or without a terminal: told as
# a refusal, in sudo's words, not as a password it could not ask.
case_sudo_refuses() {
  mkdir "$tmp/empty"
  fake_apt
  fake_user
  fake sudo "echo \"sudo \$*\" >>$tmp/sudo.log; echo 'Sorry, user tester may not run sudo on box.' >&2; exit 1"
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  [[ $out != *"password"* && $out != *"with sudo"* ]] || fail "told of a password or offered sudo"
  rm -f "$bin/sudo"
  expect_cannot "sudo does not let this user in (it said: Sorry, user tester may not run sudo on box)"
}

# A mirror that cannot be reached: update succeeds on the lists it has, with
# warnings, and the set-up says so then, without asking apt to install.
case_mirror_unreachable() {
  mkdir "$tmp/empty"
  fake_user
  fake_sudo
  fake_apt
  local warning="W: Failed to fetch http://deb.debian.org/debian/dists/trixie/InRelease  Temporary failure resolving 'deb.debian.org'"
  printf '[ "$7" != update ] || echo "%s" >&2\n' "$warning" >"$tmp/apt.sh"
  run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
  expect_status 1
  expect_said "setup: apt-get update could not reach the mirror:" "  ${warning:0:50}" \
    "setup: check the network and the mirror in /etc/apt/sources.list, then run this command again."
  [ "$(grep -c -F "$warning" <<<"$out")" -eq 1 ] || fail "the warning not said once"
  [[ $out != *"install failed"* && $out != *"Unable to locate"* ]] || fail "told as an install failure"
  expect_apt "root DEBIAN_FRONTEND=noninteractive $apt_opts update -qq"
}

# apt failing, as it says it does: the step that failed, apt's error, what to
# do, and status 1. STEP|STATUS|WHAT APT SAYS|WHAT THE SET-UP ADVISES
case_apt_fails() {
  mkdir "$tmp/empty"
  fake_user
  fake_sudo
  local expired="E: Release file for http://deb.debian.org/debian/dists/forky/InRelease is expired (invalid since 57d 17h 11min 9s). Updates for this repository will not be applied."
  local lock="E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)"
  local fetch="E: Failed to fetch http://deb.debian.org/debian/pool/main/g/glew/libglew-dev_2.2.0-4_amd64.deb  Temporary failure resolving 'deb.debian.org'"
  local cases=(
    "update|100|$expired|the mirror's Release files are past their Valid-Until date"
    "install|100|$lock|another apt or dpkg holds the package lock: wait until it ends"
    "install|100|$fetch|the mirror cannot be reached: check the network"
    "install|100|E: Unable to locate package libglew-dev|the mirror has not got these packages"
    "update|1|E: Something else|see apt's messages above"
  )
  local c step code said advice
  for c in "${cases[@]}"; do
    IFS='|' read -r step code said advice <<<"$c"
    rm -f "$tmp/apt.log"
    fake_apt
    # The step is apt-get's seventh word, after the set-up's options.
    printf '[ "$7" != %s ] || { echo "%s" >&2; exit %s; }\n' "$step" "$said" "$code" >"$tmp/apt.sh"
    run_setup PKG_CONFIG_LIBDIR="$tmp/empty" -- tests
    expect_status 1
    expect_said "setup: apt-get $step failed (status $code):" "  ${said:0:40}" "setup: $advice" "then run this command again."
    [[ $out != *"still missing"* ]] || fail "went on after apt failed"
  done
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
