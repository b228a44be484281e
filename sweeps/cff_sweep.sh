#!/usr/bin/env bash
# The CFF corruption sweep (not part of ./test.sh): copies of a real CFF
# font with 1 to 8 random bytes changed inside its `CFF ` table, each loaded
# and rasterised as the program does in a process of its own, in the
# sanitizer build (build-asan/). Prints every crash, then the counts of
# copies refused, drawn and crashed. Each copy has SWEEP_SECONDS (300) and
# is counted as crashed past it. Exits non-zero when any crashed, or when a
# driver failed before it gave its counts (named, with what it said).
#   sweeps/cff_sweep.sh [TRIES [FONT]]
# TRIES is 2000 by default, FONT Karla Regular (fonts-karla, installed here
# when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
tries=${1:-2000}
font=${2:-/usr/share/fonts/truetype/karla/Karla-Regular.otf}
if [ $# -lt 2 ]; then
  scripts/setup.sh tests fonts-karla
else
  scripts/setup.sh tests
fi

scripts/configure.sh sanitize build-asan
cmake --build build-asan -j"$(nproc)" --target font_sweep >/dev/null

jobs=$(nproc)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One driver per core, each with its share of the tries and a seed of its own.
pids=()
for ((j = 0; j < jobs; j++)); do
  n=$((tries / jobs + (j < tries % jobs ? 1 : 0)))
  [ "$n" -gt 0 ] || continue
  build-asan/sweeps/font_sweep --corrupt-cff "$n" "$((j + 1))" "$font" >"$out/$j" 2>&1 &
  pids[j]=$!
done
# A driver ends with 0, or 1 when a copy crashed; any other end, or none of
# its counts, is a failure of the sweep itself.
broken=0
for j in "${!pids[@]}"; do
  status=0
  wait "${pids[j]}" || status=$?
  if [ "$status" -gt 1 ] || ! grep -qE 'refused [0-9]+, drawn [0-9]+, crashed [0-9]+' "$out/$j"; then
    echo "driver $((j + 1)) failed (status $status) before its counts:"
    grep -v '^crashed ' "$out/$j" | tail -5 | sed 's/^/  /'
    broken=$((broken + 1))
  fi
done
grep -h '^crashed ' "$out"/* || true
cat "$out"/* | grep -oE 'refused [0-9]+, drawn [0-9]+, crashed [0-9]+' |
  awk -v f="$font" -v broken="$broken" '{r += $2; d += $4; c += $6} END {
    printf "%s: %d corrupted copies: refused %d, drawn %d, crashed %d; drivers failed %d\n",
      f, r + d + c, r, d, c, broken
    exit c > 0 || broken > 0 }'
