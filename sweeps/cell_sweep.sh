#!/usr/bin/env bash
# The cell sweep (not part of ./test.sh): for every .ttf, .otf, .ttc and .otc
# file given, or found under the directories given, every code point the font
# maps is laid out by the text pass at a pixel height of 20, and the quads
# whose atlas box reaches past their own cell (into another glyph's pixels)
# or is inverted are counted. Prints one line per file, then the totals.
#   sweeps/cell_sweep.sh [FILE|DIR...]     (BUILD_DIR overrides build/)
# Fonts with glyphs that fill their box: fonts-horai-umefont (box drawing),
# fonts-eurofurence, fonts-font-awesome, fonts-materialdesignicons-webfont
# (scripts/setup.sh PACKAGE... installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
"$here/scripts/setup.sh" tests
[ $# -gt 0 ] || set -- /usr/share/fonts
"$here/scripts/configure.sh" normal "$build"
cmake --build "$build" -j"$(nproc)" --target cell_sweep >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT
find "$@" -type f \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.ttc' -o -iname '*.otc' \) |
  sort | xargs -d '\n' -n 1 -P "$(nproc)" "$build/sweeps/cell_sweep" | grep -v '^files ' | sort >"$out" || true
cat "$out"
awk '/ past their cell / {
       for (i = 1; i <= NF; i++) {
         if ($i == "quads") q += $(i + 1)
         if ($i == "cell" && $(i - 1) == "their") p += $(i + 1)
         if ($i == "(inverted") v += $(i + 1)
       }
       files++
       if ($0 !~ / past their cell 0 /) hit++
     }
     /^refused / { refused++ }
     END { printf "files %d (refused %d): quads %d, past their cell %d (inverted %d), in %d files\n",
                  files, refused, q, p, v, hit }' "$out"
