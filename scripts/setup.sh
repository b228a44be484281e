#!/usr/bin/env bash
# Makes sure that what a task needs is on this system. It asks for what the
# build and the run use, not for packages: libraries by pkg-config module,
# headers by compiling them, tools by command, run-time libraries by soname,
# the font at Debian's path or through fontconfig; a library's pkg-config
# module with its header, since a package half removed can leave one without
# the other. Where apt-get exists it installs the Debian package of each need
# that is missing, without recommendations (so every package used is named
# here), as root or through sudo (which may ask its password on a terminal);
# otherwise, or when apt fails, it says why (no sudo, a sudo that refuses,
# an unreachable mirror, ...) and what to run, and ends with 1. Without
# apt-get it names what is missing, with the packages that usually bring it,
# and ends with 1.
# Usage: scripts/setup.sh GROUP|PACKAGE ...
#   program   build and run the program
#   headless  run it without a display: Xvfb and the window helper (support/xwin)
#   tests     the test suite (and program, headless), weston and mutter among it
# Any other word is a Debian package (the fuzzers, benchmarks and sweeps add
# their own); the ones this project uses are checked by what they bring.
set -euo pipefail

# need KIND WHAT DEBIAN FEDORA ARCH OPENSUSE: one thing a task needs, how it
# is looked for, and the package of each family that usually brings it ("-"
# where none is named here).
kinds=() whats=() debians=() others=()
need() {
  local i
  for i in "${!kinds[@]}"; do
    [[ ${kinds[i]} == "$1" && ${whats[i]} == "$2" ]] && return 0
  done
  local families=(Fedora Arch openSUSE) names=("$4" "$5" "$6") list=
  for i in 0 1 2; do
    [ "${names[i]}" = - ] || list+=", ${names[i]} (${families[i]})"
  done
  kinds+=("$1") whats+=("$2") debians+=("$3") others+=("$list")
}

cxx=${CXX:-c++}
add_program() {
  need command cmake cmake cmake cmake cmake
  need command make make make make make
  need command "$cxx" g++ gcc-c++ gcc gcc-c++
  need command pkg-config pkg-config pkgconf-pkg-config pkgconf pkgconf-pkg-config
  need pkg 'sdl2 SDL2/SDL.h' libsdl2-dev SDL2-devel sdl2 libSDL2-devel  # window, GL context, events
  need pkg 'x11 X11/Xlib.h' libx11-dev libX11-devel libx11 libX11-devel  # the window's size as the X server has it
  need pkg 'glew GL/glew.h' libglew-dev glew-devel glew glew-devel       # GL entry points beyond 1.1
  need pkg 'gl GL/gl.h' libgl1-mesa-dev libglvnd-devel libglvnd Mesa-libGL-devel  # OpenGL
  need dri swrast libgl1-mesa-dri mesa-dri-drivers mesa Mesa-dri  # llvmpipe, where there is no GPU
  # The title bar of SDL's Wayland window, where no Xwayland runs: libdecor
  # draws none without a plugin, which it only recommends.
  need decor plugins-1 libdecor-0-plugin-1-cairo libdecor libdecor -
  need header stb/stb_truetype.h libstb-dev stb_truetype-devel stb -
  need header stb/stb_image_write.h libstb-dev stb_image_write-devel stb -
  need library 'unistr.h -lunistring' libunistring-dev libunistring-devel libunistring libunistring-devel  # UTF-8 decoding
  need font 'DejaVu Sans Mono' fonts-dejavu-core dejavu-sans-mono-fonts ttf-dejavu dejavu-fonts  # the default font
}
add_headless() {
  need command Xvfb xvfb xorg-x11-server-Xvfb xorg-server-xvfb xorg-x11-server-Xvfb  # a real X server
  need command xauth xauth xorg-x11-xauth xorg-xauth xauth
  need pkg 'x11 X11/Xlib.h' libx11-dev libX11-devel libx11 libX11-devel  # the helper that screenshots and drives the window
  need pkg 'xtst X11/extensions/XTest.h' libxtst-dev libXtst-devel libxtst libXtst-devel
}
add_tests() {
  add_program
  add_headless
  need pkg 'gtest gtest/gtest.h' libgtest-dev gtest-devel gtest googletest-devel  # GoogleTest, and GoogleMock's matchers
  need pkg 'gmock gmock/gmock.h' libgmock-dev gmock-devel gtest googlemock-devel
  # Wayland compositors on the tests' X server: weston, with Xwayland,
  # mutter, nested on a session bus of its own, and sway.
  need command weston weston weston weston weston
  need command Xwayland xwayland xorg-x11-server-Xwayland xorg-xwayland xwayland
  need command mutter mutter mutter mutter mutter
  need command dbus-run-session dbus-daemon dbus-daemon dbus dbus-1-daemon
  need command sway sway sway sway sway
  # Window managers on the tests' X server: one that keeps to the size
  # hints, one that passes another client's resizes through.
  need command openbox openbox openbox openbox openbox
  need command twm twm - xorg-twm twm
  # What SDL's Wayland driver runs on: the Wayland client libraries, the
  # keymaps, client-side decorations and EGL, which SDL loads itself.
  need soname libwayland-client.so.0 libwayland-client0 libwayland-client wayland libwayland-client0
  need soname libwayland-cursor.so.0 libwayland-cursor0 libwayland-cursor wayland libwayland-cursor0
  need soname libwayland-egl.so.1 libwayland-egl1 libwayland-egl wayland libwayland-egl1
  need soname libxkbcommon.so.0 libxkbcommon0 libxkbcommon libxkbcommon libxkbcommon0
  need soname libdecor-0.so.0 libdecor-0-0 libdecor libdecor libdecor-0-0
  need soname libEGL.so.1 libegl1 libglvnd-egl libglvnd libEGL1
}
# The Debian packages that the other scripts name, by what they bring.
add_package() {
  case $1 in
    clang) need command clang++ clang clang clang clang ;;
    # libFuzzer's runtime: libclang-rt-dev is that of Debian's default clang,
    # named before clang is there to ask its version.
    libclang-rt-dev | libclang-rt-*-dev) need fuzzer clang++ "$1" compiler-rt compiler-rt - ;;
    python3 | valgrind | git | debootstrap) need command "$1" "$1" "$1" "$1" "$1" ;;
    libbenchmark-dev) need pkg 'benchmark benchmark/benchmark.h' "$1" google-benchmark-devel benchmark - ;;
    libimgui-dev) need pkg 'imgui imgui.h' "$1" imgui-devel - - ;;
    libsdl2-ttf-dev) need pkg 'SDL2_ttf SDL2/SDL_ttf.h' "$1" SDL2_ttf-devel sdl2_ttf libSDL2_ttf-devel ;;
    libfreetype-dev) need pkg 'freetype2 ft2build.h' "$1" freetype-devel freetype2 freetype2-devel ;;
    zlib1g-dev) need pkg 'zlib zlib.h' "$1" zlib-devel zlib zlib-devel ;;
    # The benchmarks and sweeps read these at Debian's paths.
    fonts-noto-cjk) need file /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$1" - - - ;;
    fonts-unifont) need file /usr/share/fonts/opentype/unifont/unifont.otf "$1" - - - ;;
    fonts-karla) need file /usr/share/fonts/truetype/karla/Karla-Regular.otf "$1" - - - ;;
    *) need deb "$1" "$1" - - - ;;
  esac
}

[ $# -gt 0 ] || set -- program
for arg in "$@"; do
  case $arg in
    program) add_program ;;
    headless) add_headless ;;
    tests) add_tests ;;
    *) add_package "$arg" ;;
  esac
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# builds COMPILER CODE ARGS...: whether the compiler compiles and links CODE.
builds() {
  local compiler=$1 code=$2
  shift 2
  printf '%s\n' "$code" | "$compiler" -x c++ - -o "$tmp/a.out" "$@"
}
# module_builds MODULE HEADER: whether the header compiles and links with the
# module's flags (some headers, such as Google Benchmark's, need the library).
module_builds() {
  # shellcheck disable=SC2046 # the flags are words
  builds "$cxx" "#include <$2>"$'\nint main() {}' $(pkg-config --cflags --libs "$1")
}
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
# The default font: Debian's file, else DejaVu Sans Mono's regular face as
# fontconfig knows it (CMakeLists.txt looks for it the same way).
font_file() {
  local debian=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
  if [ -f "$debian" ]; then
    echo "$debian"
  elif command -v fc-list >/dev/null; then
    fc-list -f '%{file}\n' 'DejaVu Sans Mono:style=Book' | sort |
      awk 'NR == 1 { print; found = 1 } END { exit !found }'
  else
    return 1
  fi
}
# have KIND WHAT: whether this system has it.
have() {
  case $1 in
    command) command -v "$2" >/dev/null ;;
    # Without a compiler the header goes unchecked: the compiler is named.
    pkg) command -v pkg-config >/dev/null && pkg-config --exists "${2%% *}" &&
      { ! command -v "$cxx" || module_builds "${2%% *}" "${2#* }"; } ;;
    header) builds "$cxx" "#include <$2>"$'\nint main() {}' ;;
    library) builds "$cxx" "#include <${2%% *}>"$'\nint main() {}' "${2#* }" ;;
    soname) "$ldconfig" -p | awk -v name="$2" '$1 == name { found = 1 } END { exit !found }' ;;
    dri) compgen -G '/usr/lib*/dri/swrast_dri.so' || compgen -G '/usr/lib/*/dri/swrast_dri.so' ||
      compgen -G '/usr/lib*/libgallium*.so' || compgen -G '/usr/lib/*/libgallium*.so' ;;
    decor) compgen -G "/usr/lib*/libdecor/$2/*.so" || compgen -G "/usr/lib/*/libdecor/$2/*.so" ;;
    font) font_file ;;
    file) [ -e "$2" ] ;;
    fuzzer) builds "$2" 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' \
      -fsanitize=fuzzer ;;
    deb) command -v dpkg-query >/dev/null &&
      dpkg-query -W -f='${Status}' "$2" 2>/dev/null | grep -q 'install ok installed' ;;
  esac >/dev/null 2>&1
}
# describe I: need I as a reader looks for it.
describe() {
  local what=${whats[$1]} note=
  case ${kinds[$1]} in
    pkg) if ! command -v pkg-config >/dev/null; then
      note=" (not checked: no pkg-config)"
    elif ! command -v "$cxx" >/dev/null; then
      note=" (header not checked: no $cxx)"
    fi ;;
    header | library) command -v "$cxx" >/dev/null || note=" (not checked: no $cxx)" ;;
    fuzzer) command -v "$what" >/dev/null || note=" (not checked: no $what)" ;;
  esac
  case ${kinds[$1]} in
    command) echo "command $what" ;;
    pkg) echo "pkg-config module ${what%% *} and header <${what#* }>$note" ;;
    header) echo "header <$what>$note" ;;
    library) echo "header <${what%% *}> and library ${what#* }$note" ;;
    soname) echo "shared library $what" ;;
    dri) echo "Mesa's software renderer (dri/swrast_dri.so or libgallium)" ;;
    decor) echo "a decoration plugin of libdecor (libdecor/$what/*.so)" ;;
    font) echo "font $what (at Debian's path, or found by fc-list from fontconfig)" ;;
    file) echo "file $what" ;;
    fuzzer) echo "libFuzzer's runtime for $what (-fsanitize=fuzzer)$note" ;;
    deb) echo "Debian package $what (no dpkg here to check it)" ;;
  esac
}
missing=()
find_missing() {
  missing=()
  local i
  for i in "${!kinds[@]}"; do
    have "${kinds[i]}" "${whats[i]}" || missing+=("$i")
  done
}
# report I...: one line per need, with the packages that usually bring it.
report() {
  local i
  for i in "$@"; do
    printf '  %s: e.g. %s (Debian)%s\n' "$(describe "$i")" "${debians[i]}" "${others[i]}"
  done
}

find_missing
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  {
    echo "setup: missing, and no apt-get here to install it:"
    report "${missing[@]}"
    echo "setup: the package names are examples: each family names its packages its own way."
    echo "setup: install what brings these with your package manager, then run this again."
  } >&2
  exit 1
fi

packages=()
for i in "${missing[@]}"; do
  [[ " ${packages[*]} " == *" ${debians[i]} "* ]] || packages+=("${debians[i]}")
done
# cannot REASON [HOW]: stops, with the line that installs them, to be run as
# root (HOW: how else, "or with sudo in front, on a terminal", where sudo
# would let this user in); the line works as typed, with sudo in front too.
cannot() {
  {
    echo "setup: missing ${packages[*]}, and $1."
    echo "setup: run this as root${2:+ ($2)}, then run this command again:"
    echo "  sh -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${packages[*]}'"
  } >&2
  exit 1
}
# Whether it can install, found out before it says that it does. A sudo
# that asks its password asks it on a terminal, and can ask none without;
# a sudo that refuses this user is told apart by what it says.
if [ "$(id -u)" -eq 0 ]; then
  as_root=(env) how=
elif ! command -v sudo >/dev/null; then
  cannot "this user is not root and there is no sudo"
elif sudo_said=$(sudo -n true 2>&1); then
  as_root=(sudo) how=" with sudo"
elif ! grep -qiE 'password is required|terminal is required|askpass' <<<"$sudo_said"; then
  sudo_said=$(head -1 <<<"$sudo_said")
  cannot "sudo does not let this user in (it said: ${sudo_said%.})"
elif ! (: </dev/tty) 2>/dev/null; then
  cannot "sudo asks for a password, and there is no terminal to ask it on" \
    "or with sudo in front, on a terminal"
else
  echo "setup: sudo asks for a password, to install ${packages[*]}"
  sudo -v || cannot "sudo did not let this user in"
  as_root=(sudo) how=" with sudo"
fi
# The mirror cannot be reached: what apt says of it, in update's warnings
# (update itself then succeeds on the lists it has) or in an error.
unreachable='Temporary failure resolving|Could not resolve|Failed to fetch|Unable to connect|Could not connect|No route|Connection timed out|Network is unreachable|Some index files failed to download'
# run_apt STEP ARGS...: apt-get, with what it said in $tmp/STEP.log (its warnings
# printed); when it fails, says which step failed and what to do, and stops.
# A connection to the mirror waits 20 s at most, once: an unreachable
# mirror is told in a minute, not after apt's retries.
run_apt() {
  local step=$1 status=0
  shift
  # The frontend on the command line: sudo resets the environment.
  "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Retries=0 \
    -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20 "$@" >"$tmp/$step.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    # An unreachable mirror's warnings are told below, with what to do.
    grep '^W:' "$tmp/$step.log" | grep -viE "$unreachable" >&2 || true
    return 0
  fi
  local said advice
  said=$(cat "$tmp"/*.log)
  if grep -qiE 'expired|Valid-Until' <<<"$said"; then
    advice="the mirror's Release files are past their Valid-Until date: choose a current mirror in /etc/apt/sources.list (or sources.list.d/)"
  elif grep -qiE 'Could not get lock|lock-frontend|is another process using it' <<<"$said"; then
    advice="another apt or dpkg holds the package lock: wait until it ends"
  elif grep -qiE "$unreachable" <<<"$said"; then
    advice="the mirror cannot be reached: check the network and the mirror in /etc/apt/sources.list"
  elif grep -qiE 'Unable to locate package|has no installation candidate' <<<"$said"; then
    advice="the mirror has not got these packages: check the release and the mirror in /etc/apt/sources.list"
  else
    advice="see apt's messages above"
  fi
  {
    echo "setup: apt-get $step failed (status $status):"
    grep -E '^(E|W|dpkg):' <<<"$said" | head -6 | sed 's/^/  /' || true
    echo "setup: $advice, then run this command again."
  } >&2
  exit 1
}
echo "setup: installing ${packages[*]}$how; first apt-get update, which reads the mirror's package lists"
run_apt update update -qq
# Update succeeds on the lists it has when the mirror cannot be reached, and
# the install would then fail on packages it cannot locate or fetch: told as
# what it is, before that.
if grep -qiE "$unreachable" "$tmp/update.log"; then
  {
    echo "setup: apt-get update could not reach the mirror:"
    grep -iE "$unreachable" "$tmp/update.log" | head -3 | sed 's/^/  /'
    echo "setup: check the network and the mirror in /etc/apt/sources.list, then run this command again."
  } >&2
  exit 1
fi
run_apt install install -y -qq --no-install-recommends "${packages[@]}"
# What a package was installed for must now be found.
find_missing
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installed ${packages[*]}, and these are still missing:" >&2
  report "${missing[@]}" >&2
  exit 1
fi
