#!/usr/bin/env bash
# The installed-font sweep (not part of ./test.sh): every .ttf, .otf, .ttc
# and .otc file under the directories given (/usr/share/fonts by default) is
# loaded as the program loads it and a spread of its code points rasterised,
# each file in a process of its own, in the sanitizer build (build-asan/).
# Prints one line per file (loaded, refused with the reason, or crashed),
# then the refusals again, and the counts. Exits non-zero when any crashed.
#   sweeps/font_sweep.sh [DIR...]
# It sweeps what is installed; for a broad set, install Debian's fonts-*
# packages first (scripts/setup.sh PACKAGE... installs any that are missing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
[ $# -gt 0 ] || set -- /usr/share/fonts

scripts/configure.sh sanitize build-asan
cmake --build build-asan -j"$(nproc)" --target font_sweep >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
find "$@" -type f \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.ttc' -o -iname '*.otc' \) |
  sort >"$out/files"
echo "font packages installed: $(dpkg-query -W -f='${Package}\n' 'fonts-*' 2>/dev/null | wc -l)"
echo "files: $(wc -l <"$out/files") under $*"
# Twenty files per driver, one driver per core.
xargs -d '\n' -n 20 -P "$(nproc)" build-asan/sweeps/font_sweep <"$out/files" >"$out/log" || true
grep -v '^files ' "$out/log" | sort >"$out/lines"
cat "$out/lines"
echo "== refused"
grep '^refused ' "$out/lines" || echo "(none)"
echo "== reasons"
grep '^refused ' "$out/lines" | sed 's/^refused [^:]*: //' | sort | uniq -c | sort -rn || true
loaded=$(grep -c '^loaded ' "$out/lines" || true)
refused=$(grep -c '^refused ' "$out/lines" || true)
crashed=$(grep -c '^crashed ' "$out/lines" || true)
unsafe=$(grep '^loaded ' "$out/lines" | grep -vc 'unsafe 0,' || true)
echo "files swept $(wc -l <"$out/files"): loaded $loaded (of them with unsafe glyphs drawn as glyph 0: $unsafe), refused $refused, crashed $crashed"
[ "$crashed" -eq 0 ]
