#!/usr/bin/env bash
# The installed-font sweep (not part of ./test.sh): every .ttf, .otf, .ttc
# and .otc file under the directories given (/usr/share/fonts by default) is
# loaded as the program loads it and a spread of its code points rasterised,
# each file in a process of its own, in the sanitizer build (build-asan/).
# Prints one line per file (loaded, refused with the reason, or crashed),
# then the refusals again, and the counts. Each file has SWEEP_SECONDS (300)
# and is counted as crashed past it. Exits non-zero when any crashed, or when
# any file got no line (the driver failed: those files are named).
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
# Twenty files per driver, one driver per core; its status is read below,
# by the files it gave no line.
xargs -d '\n' -n 20 -P "$(nproc)" build-asan/sweeps/font_sweep <"$out/files" >"$out/log" 2>"$out/errors" || true
{ grep -v '^files ' "$out/log" || true; } | sort >"$out/lines"
cat "$out/lines"
# The files with no line of their own: a path is what comes before " (glyphs"
# on a loaded line, before one of the ": " on the others.
awk 'NR == FNR { want[$0] = 1; next }
  match($0, /^(loaded|refused|crashed) /) {
    r = substr($0, RLENGTH + 1)
    if ($1 == "loaded") {
      p = index(r, " (glyphs ")
      if (p) seen[substr(r, 1, p - 1)] = 1
      next
    }
    for (end = index(r, ": "); end; ) {
      if (substr(r, 1, end - 1) in want) { seen[substr(r, 1, end - 1)] = 1; break }
      p = index(substr(r, end + 2), ": ")
      end = p ? end + 1 + p : 0
    }
  }
  END { for (f in want) if (!(f in seen)) print f }' "$out/files" "$out/lines" | sort >"$out/unswept"
echo "== refused"
grep '^refused ' "$out/lines" || echo "(none)"
echo "== reasons"
grep '^refused ' "$out/lines" | sed 's/^refused [^:]*: //' | sort | uniq -c | sort -rn || true
loaded=$(grep -c '^loaded ' "$out/lines" || true)
refused=$(grep -c '^refused ' "$out/lines" || true)
crashed=$(grep -c '^crashed ' "$out/lines" || true)
unsafe=$(grep '^loaded ' "$out/lines" | grep -vc 'unsafe 0,' || true)
unswept=$(wc -l <"$out/unswept")
if [ "$unswept" -gt 0 ]; then
  echo "== not swept: the driver gave no line for these files"
  cat "$out/unswept"
  head -5 "$out/errors"
fi
echo "files swept $(wc -l <"$out/files"): loaded $loaded (of them with unsafe glyphs drawn as glyph 0: $unsafe), refused $refused, crashed $crashed, not swept $unswept"
[ "$crashed" -eq 0 ] && [ "$unswept" -eq 0 ]
