#!/usr/bin/env bash
# Makes sure that what a task needs is on this system. It asks for what the
# build and the run use, not for packages: libraries by pkg-config module,
# headers by compiling them, tools by command, run-time libraries by soname,
# the font at Debian's path or through fontconfig. Where apt-get exists it
# installs the Debian package of each need that is missing, without
# recommendations (so every package used is named here); elsewhere it names
# what is missing, with the packages that usually bring it, and ends with 1.
# Usage: scripts/setup.sh GROUP|PACKAGE ...
#   program   build and run the program
#   headless  run it without a display: Xvfb and the window helper (support/xwin)
#   tests     the test suite (and program, headless), weston among it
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
  need pkg sdl2 libsdl2-dev SDL2-devel sdl2 libSDL2-devel       # window, GL context, events
  need pkg x11 libx11-dev libX11-devel libx11 libX11-devel     # the window's size as the X server has it
  need pkg glew libglew-dev glew-devel glew glew-devel          # GL entry points beyond 1.1
  need pkg gl libgl1-mesa-dev libglvnd-devel libglvnd Mesa-libGL-devel  # OpenGL
  need dri swrast libgl1-mesa-dri mesa-dri-drivers mesa Mesa-dri  # llvmpipe, where there is no GPU
  need header stb/stb_truetype.h libstb-dev stb_truetype-devel stb -
  need header stb/stb_image_write.h libstb-dev stb_image_write-devel stb -
  need library 'unistr.h -lunistring' libunistring-dev libunistring-devel libunistring libunistring-devel  # UTF-8 decoding
  need font 'DejaVu Sans Mono' fonts-dejavu-core dejavu-sans-mono-fonts ttf-dejavu dejavu-fonts  # the default font
}
add_headless() {
  need command Xvfb xvfb xorg-x11-server-Xvfb xorg-server-xvfb xorg-x11-server-Xvfb  # a real X server
  need command xauth xauth xorg-x11-xauth xorg-xauth xauth
  need pkg x11 libx11-dev libX11-devel libx11 libX11-devel    # the helper that screenshots and drives the window
  need pkg xtst libxtst-dev libXtst-devel libxtst libXtst-devel
}
add_tests() {
  add_program
  add_headless
  need pkg gtest libgtest-dev gtest-devel gtest googletest-devel  # GoogleTest, and GoogleMock's matchers
  need pkg gmock libgmock-dev gmock-devel gtest googlemock-devel
  # A Wayland compositor on the tests' X server, with Xwayland.
  need command weston weston weston weston weston
  need command Xwayland xwayland xorg-x11-server-Xwayland xorg-xwayland xwayland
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
    libclang-rt-*-dev) need fuzzer clang++ "$1" compiler-rt compiler-rt - ;;
    python3 | valgrind | git | debootstrap) need command "$1" "$1" "$1" "$1" "$1" ;;
    libbenchmark-dev) need pkg benchmark "$1" google-benchmark-devel benchmark - ;;
    libimgui-dev) need pkg imgui "$1" imgui-devel - - ;;
    libsdl2-ttf-dev) need pkg SDL2_ttf "$1" SDL2_ttf-devel sdl2_ttf libSDL2_ttf-devel ;;
    libfreetype-dev) need pkg freetype2 "$1" freetype-devel freetype2 freetype2-devel ;;
    zlib1g-dev) need pkg zlib "$1" zlib-devel zlib zlib-devel ;;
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
    pkg) command -v pkg-config >/dev/null && pkg-config --exists "$2" ;;
    header) builds "$cxx" "#include <$2>"$'\nint main() {}' ;;
    library) builds "$cxx" "#include <${2%% *}>"$'\nint main() {}' "${2#* }" ;;
    soname) "$ldconfig" -p | awk -v name="$2" '$1 == name { found = 1 } END { exit !found }' ;;
    dri) compgen -G '/usr/lib*/dri/swrast_dri.so' || compgen -G '/usr/lib/*/dri/swrast_dri.so' ||
      compgen -G '/usr/lib*/libgallium*.so' || compgen -G '/usr/lib/*/libgallium*.so' ;;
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
    pkg) command -v pkg-config >/dev/null || note=" (not checked: no pkg-config)" ;;
    header | library) command -v "$cxx" >/dev/null || note=" (not checked: no $cxx)" ;;
    fuzzer) command -v "$what" >/dev/null || note=" (not checked: no $what)" ;;
  esac
  case ${kinds[$1]} in
    command) echo "command $what" ;;
    pkg) echo "pkg-config module $what$note" ;;
    header) echo "header <$what>$note" ;;
    library) echo "header <${what%% *}> and library ${what#* }$note" ;;
    soname) echo "shared library $what" ;;
    dri) echo "Mesa's software renderer (dri/swrast_dri.so or libgallium)" ;;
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
echo "setup: installing ${packages[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo)
else
  echo "setup: missing packages and no root or sudo; run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${packages[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
# What a package was installed for must now be found.
find_missing
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installed ${packages[*]}, and these are still missing:" >&2
  report "${missing[@]}" >&2
  exit 1
fi
