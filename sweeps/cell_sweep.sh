#!/usr/bin/env bash
# The cell sweep (not part of ./test.sh): for every .ttf, .otf, .ttc and .otc
# file given, or found under the directories given, every code point the font
# maps is laid out by the text pass at a pixel height of 20, and the quads
# whose atlas box reaches past their own cell (into another glyph's pixels)
# or is inverted are counted. Prints one line per file, then the totals.
# Each file has RUN_SECONDS (300); a file whose sweep failed or ran past it
# is named, and the status is then 1.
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
# one FILE: the sweep of one file, or a line that says how it failed.
one() {
  local status=0
  timeout -k 5 "$limit" "$build/sweeps/cell_sweep" "$1" || status=$?
  [ "$status" -eq 0 ] ||
    echo "failed $1: status $status$([ "$status" -ne 124 ] || echo ", still running after $limit s")"
}
export -f one
export limit=${RUN_SECONDS:-300} build
find "$@" -type f \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.ttc' -o -iname '*.otc' \) |
  sort | xargs -d '\n' -n 1 -P "$(nproc)" bash -c 'one "$1"' _ | grep -v '^files ' | sort >"$out" || true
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
     /^failed / { failed++ }
     END { printf "files %d (refused %d, failed %d): quads %d, past their cell %d (inverted %d), in %d files\n",
                  files, refused, failed, q, p, v, hit
           exit failed > 0 }' "$out"
