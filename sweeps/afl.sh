#!/usr/bin/env bash
# A second fuzzing engine over fuzz_font's harness (not part of ./test.sh):
# AFL++ with cmplog, one main and N-1 secondary instances for MINUTES, from
# fuzz_font's committed seeds, with its time limit per input. The harness is
# fuzz/fuzz_font.cpp built by AFL++'s clang (its libFuzzer driver) with the
# sanitizers of the fuzz build, in build-afl/ (plain) and build-afl-cmplog/.
# Prints runs, crashes and hangs; the inputs are left in build-afl/out/.
# Each instance is ended 2 minutes past its time. Exits non-zero when any
# instance found a crash or a hang, or failed itself (named, with its log).
#   sweeps/afl.sh [MINUTES [N]]    10 minutes, 4 instances by default
set -euo pipefail
cd "$(dirname "$0")/.."
# afl++ brings afl-clang-fast, which needs the clang it was built for.
scripts/setup.sh program afl++ clang
minutes=${1:-10} n=${2:-4}

build() { # DIR [env...]: the fuzz build of fuzz_font by afl-clang-fast++
  local dir=$1
  shift
  env "$@" cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=afl-clang-fast++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_FUZZ=ON -DTR_TESTS=OFF >/dev/null
  env "$@" cmake --build "$dir" -j8 --target fuzz_font >/dev/null
}
build build-afl
build build-afl-cmplog AFL_LLVM_CMPLOG=1

out=build-afl/out
rm -rf "$out"
# The sanitizers abort on a finding; AFL++ wants no leak reports at exit.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
pids=() names=()
for i in $(seq 1 "$n"); do
  role=-S name=s$i
  [ "$i" -eq 1 ] && role=-M name=main
  # 30 s an input, as fuzz.sh gives libFuzzer. No memory limit (-m none), unlike
  # fuzz.sh's 6 GiB: AFL++'s limit is on the address space, which the sanitizers'
  # shadow memory alone goes far beyond.
  timeout -k 10 $((minutes * 60 + 120)) \
    afl-fuzz $role "$name" -i fuzz/corpus/font -o "$out" -t 30000 -m none -V $((minutes * 60)) \
    -c build-afl-cmplog/fuzz/fuzz_font -- build-afl/fuzz/fuzz_font >"build-afl/afl_$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done
# An instance that ended otherwise than at its time, or left no statistics,
# failed (afl-fuzz refuses to start on a system it does not like).
broken=0
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[i]}" || status=$?
  if [ "$status" -ne 0 ] || [ ! -f "$out/${names[i]}/fuzzer_stats" ]; then
    echo "afl++ instance ${names[i]} failed (status $status$([ "$status" -ne 124 ] || echo ", past its time")):"
    tail -5 "build-afl/afl_${names[i]}.log" | sed 's/^/  /'
    broken=$((broken + 1))
  fi
done

runs=0 crashes=0 hangs=0
for d in "$out"/*/; do
  s=$d/fuzzer_stats
  [ -f "$s" ] || continue
  runs=$((runs + $(awk -F: '/^execs_done/ {print $2}' "$s")))
  crashes=$((crashes + $(find "$d/crashes" -type f -name 'id:*' | wc -l)))
  hangs=$((hangs + $(find "$d/hangs" -type f -name 'id:*' | wc -l)))
done
echo "afl++ fuzz_font: $n instances, $minutes min: runs $runs, crashes $crashes, hangs $hangs, instances failed $broken (in $out)"
[ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ] && [ "$broken" -eq 0 ]
