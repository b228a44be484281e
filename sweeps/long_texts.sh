#!/usr/bin/env bash
# Long texts in several scripts, drawn as a user's program would: real
# translations from the machine's message catalogues (/usr/share/locale),
# one text per language and one that mixes them all, each cut to at most 40
# lines of 100 code points, and any text files given. Each is drawn three
# times by build/sweeps/long_text_sweep, which checks every glyph on the
# screen against its own rasterisation and prints, per pass, the glyphs
# newly rasterised, the draw calls and the glyphs drawn wrong. The run has
# RUN_SECONDS (900); a run that fails or goes past it is said to, with a
# status other than 0.
#   sweeps/long_texts.sh [FILE ...]    (BUILD_DIR overrides build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
"$here/scripts/setup.sh" tests python3
"$here/scripts/configure.sh" normal "$build"
cmake --build "$build" -j"$(nproc)" --target long_text_sweep >/dev/null
build=$(cd "$build" && pwd)
work=$(mktemp -d /tmp/long_texts.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import gettext, glob, sys, unicodedata

out = sys.argv[1]
langs = ["de", "fr", "pl", "vi", "ru", "uk", "el", "ka", "hy", "he", "ar", "hi", "ja", "zh_CN", "ko"]


def clean(s):
    return "".join(c for c in s if unicodedata.category(c)[0] != "C" or c == " ")


def wrap(text, width=100, lines=40):
    rows = [text[i:i + width] for i in range(0, len(text), width)]
    return "\n".join(rows[:lines])


texts = {}
for lang in langs:
    strings = []
    for mo in sorted(glob.glob(f"/usr/share/locale/{lang}/LC_MESSAGES/*.mo")):
        try:
            with open(mo, "rb") as f:
                catalog = gettext.GNUTranslations(f)._catalog
        except Exception:
            continue
        strings += [clean(v) for k, v in catalog.items() if k and isinstance(v, str)]
    text = " ".join(s for s in strings if s.strip())
    if len(text) >= 1000:
        texts[lang] = text
for lang, text in texts.items():
    open(f"{out}/{lang}.txt", "w").write(wrap(text))
# All of them in one text, a line of each in turn.
mixed, i = [], 0
while len(mixed) < 40 and texts:
    for text in texts.values():
        mixed.append(text[i * 100:(i + 1) * 100])
    i += 1
open(f"{out}/mixed.txt", "w").write("\n".join(mixed[:40]))
PY

files=("$work"/*.txt)
for f in "$@"; do files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
cd "$work"
limit=${RUN_SECONDS:-900} status=0
timeout -k 10 "$limit" "$here/scripts/xvfb.sh" "$build/sweeps/long_text_sweep" "${files[@]}" 2>&1 >/dev/null |
  sed "s|$work/||" || status=$?
case $status in
  0) ;;
  1) echo "long_texts: FAILED: glyphs drawn wrong (the passes above)" ;;
  124) echo "long_texts: FAILED: still running after $limit s" ;;
  *) echo "long_texts: FAILED: the sweep (or its X server) ended with status $status" ;;
esac
exit "$status"
