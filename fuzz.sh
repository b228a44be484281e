#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on, stb included) in build-fuzz/, runs each for
# a fixed number of runs (or at most a time) from its committed seeds, and
# prints executions and crashes per target. Exits non-zero when any target
# crashed.
#   ./fuzz.sh [runs [seconds]]    per target: 20000 runs by default, no time limit
set -euo pipefail
cd "$(dirname "$0")"
# libFuzzer's runtime comes with the compiler-rt of Debian's default clang,
# asked for with clang in one go.
scripts/setup.sh program clang libclang-rt-dev
runs=${1:-20000} seconds=${2:-0}

scripts/configure.sh fuzz build-fuzz
cmake --build build-fuzz -j"$(nproc)" >/dev/null

declare -A max_len=([text]=4096 [font]=65536 [cache]=4096)
failed=0
printf '%-12s %12s %8s\n' target executions crashes
for t in text font cache; do
  work=build-fuzz/corpus/$t crashes=build-fuzz/crashes/$t log=build-fuzz/fuzz_$t.log
  mkdir -p "$work" "$crashes"
  rm -f "$crashes"/*
  status=0
  # A font may ask for an atlas of up to 4 GiB, which is allowed: room for it.
  # An input that takes more than 30 s (every safe glyph of a font drawn, in
  # the sanitizer build) is a finding: a glyph stb_truetype is slow to build.
  (cd build-fuzz && ./fuzz/fuzz_$t -runs="$runs" -max_total_time="$seconds" -max_len="${max_len[$t]}" -print_final_stats=1 -rss_limit_mb=6144 -timeout=30 \
    -artifact_prefix="crashes/$t/" "corpus/$t" "../fuzz/corpus/$t") >"$log" 2>&1 || status=$?
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  # Slow units are inputs that took long (a font may ask for a 4 GiB atlas),
  # not faults: only crashes, leaks, time-outs and out-of-memory count.
  found=$(find "$crashes" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  [ "$status" -ne 0 ] && [ "$found" -eq 0 ] && found=1
  printf '%-12s %12s %8s\n' "fuzz_$t" "$execs" "$found"
  if [ "$found" -ne 0 ]; then
    failed=1
    echo "fuzz_$t: see $log and $crashes/" >&2
    grep -m5 -E 'ERROR|SUMMARY|artifact' "$log" >&2 || true
  fi
done
exit "$failed"
