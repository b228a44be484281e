#!/usr/bin/env bash
# Builds and runs every test, the quick suites first so that a broken build
# or a failing case stops it within seconds:
#  - the whole suite with ctest, first in a normal build (build/), then in one
#    with AddressSanitizer and UndefinedBehaviorSanitizer, leaks reported
#    (build-asan/), each under an Xvfb of its own (scripts/xvfb.sh),
#  - a short long run of the real program under Xvfb (tests/long_run.sh),
#  - a short fuzzing run of each libFuzzer target (./fuzz.sh, clang).
# Prints a verdict: each suite's summary, every failed case with its output,
# the skipped cases once with why, and one closing line counting passed,
# failed and skipped apart. The builds' output and ctest's line per case go
# to build/test.log. Stops at the first step that fails, with its status.
# Everything it needs, the fuzzing run's clang and runtime too, is asked for
# at once, before anything is built.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh tests clang libclang-rt-dev
jobs=$(nproc)
start=$SECONDS
mkdir -p build
log=$PWD/build/test.log
: >"$log"
echo "test.sh: the builds' output and each case's line go to $log"

ran=() passed=0 failed=0 skipped=0
# Each skipped case of the suites, "BUILD<tab>REASON<tab>CASE" a line.
skips=$PWD/build/skipped.txt
: >"$skips"
took() { local s=$((SECONDS - start)); echo "$((s / 60)) min $((s % 60)) s"; }
# verdict WORD: the skipped cases, once for both builds, by reason; then the
# closing line.
verdict() {
  local what
  if [ -s "$skips" ]; then
    echo "test.sh: skipped, and why:"
    awk -F'\t' '
      !($2 in r) { r[$2] = ++k; reason[k] = $2 }
      !(($2, $3) in seen) { seen[$2, $3] = 1; n[$2]++; names[$2] = names[$2] (n[$2] > 1 ? ", " : "") $3 }
      !(($2, $1) in in_build) { in_build[$2, $1] = 1; builds[$2] = builds[$2] (builds[$2] == "" ? "" : " and the ") $1 }
      END { for (i = 1; i <= k; i++) { w = reason[i]
        printf "  %s: %d case%s, in the %s: %s\n", w, n[w], (n[w] > 1 ? "s" : ""), builds[w], names[w] } }' "$skips"
  fi
  what=$(IFS=,; echo "${ran[*]}" | sed 's/,/, /g')
  echo "test.sh: $1 after $(took): ${what:-nothing ran}: $passed passed, $failed failed, $skipped skipped"
}
# fail STEP STATUS: says which step failed, then stops with its status.
fail() {
  echo "test.sh: $1 failed (status $2); the whole output: $log"
  verdict FAILED
  exit "$2"
}
# quiet STEP COMMAND...: runs the command with its output in the log; on a
# failure prints its last lines. Compiler warnings are printed either way,
# each with the rest of its message.
quiet() {
  local step=$1 status=0 from
  shift
  from=$(wc -l <"$log")
  echo "== $step: $*" >>"$log"
  "$@" >>"$log" 2>&1 || status=$?
  # From the build step that gave a warning to the next step.
  tail -n +"$((from + 1))" "$log" | awk '
    /^\[ *[0-9]+%\]/ { if (warned) printf "%s", block; block = ""; warned = 0 }
    { block = block $0 "\n" }
    /warning:/ { warned = 1 }
    END { if (warned) printf "%s", block }'
  if [ "$status" -ne 0 ]; then
    tail -n +"$((from + 1))" "$log" | tail -40
    fail "$step" "$status"
  fi
}
# suite NAME DIR BUILD: ctest in DIR, its line per case in the log; prints ctest's
# summary, and every case that failed with its output.
suite() {
  local name=$1 dir=$2 status=0 from summary
  from=$(wc -l <"$log")
  echo "== $name: ctest --test-dir $dir" | tee -a "$log"
  rm -f "$dir/cases.xml"
  scripts/xvfb.sh ctest --test-dir "$dir" -j"$jobs" --output-on-failure --output-junit cases.xml \
    >>"$log" 2>&1 || status=$?
  summary=$(tail -n +"$((from + 1))" "$log" | grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' |
    tail -1 || true)
  if [ -z "$summary" ]; then
    tail -n +"$((from + 1))" "$log" | tail -20
    fail "$name" "$((status ? status : 1))"
  fi
  echo "$summary"
  # The cases that failed or could not run; the skipped ones come once, in
  # the verdict, with why.
  tail -n +"$((from + 1))" "$log" | awk '/^The following tests (FAILED|did not run):/ { f = 1; head = $0; next }
    f && /^[[:space:]]+[0-9]+ - / { if ($0 !~ /\(Skipped\)$/) { if (head != "") print head; head = ""; print } next }
    { f = 0 }'
  # Each failed case in full: its result line, and the output ctest gives
  # after it, up to the next case's line.
  tail -n +"$((from + 1))" "$log" | awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      show = $0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/
      sub(/ \.\.\.+ */, " ")
    }
    /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { show = 0 }
    show'
  # The skipped cases and why, from the case's own words: gtest's line after
  # "Skipped", or a script's "skipped: WHY".
  [ ! -f "$dir/cases.xml" ] || awk -v build="$3" '
    /<testcase / { name = $0; sub(/.*<testcase name="/, "", name); sub(/["  ].*/, "", name); skip = 0; why = "" }
    /<skipped / { skip = 1 }
    skip && why == "" && after { why = $0 }
    { after = 0 }
    skip && why == "" && /: Skipped$/ { after = 1 }
    skip && why == "" && /skipped: / { why = $0; sub(/.*skipped: /, "", why) }
    /<\/testcase>/ && skip { gsub(/&lt;/, "<", why); gsub(/&gt;/, ">", why); gsub(/&quot;/, "\"", why); gsub(/&amp;/, "\\&", why)
      printf "%s\t%s\t%s\n", build, why == "" ? "no reason given" : why, name }' "$dir/cases.xml" >>"$skips"
  local total bad skip
  bad=$(awk '{ print $4 }' <<<"$summary") total=$(awk '{ print $NF }' <<<"$summary")
  skip=$(tail -n +"$((from + 1))" "$log" | grep -cE '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' || true)
  passed=$((passed + total - bad - skip)) failed=$((failed + bad)) skipped=$((skipped + skip))
  ran+=("$total cases ($3)")
  [ "$status" -eq 0 ] || fail "$name" "$status"
}

quiet "normal build" scripts/configure.sh normal build
quiet "normal build" cmake --build build -j"$jobs"
suite "tests, normal build" build "normal build"

quiet "sanitizer build" scripts/configure.sh sanitize build-asan
quiet "sanitizer build" cmake --build build-asan -j"$jobs"
suite "tests, sanitizer build" build-asan "sanitizer build"

echo "== long run: 100 resizes, 1000 redraws"
status=0
tests/long_run.sh 100 1000 || status=$?
ran+=("the long run")
if [ "$status" -ne 0 ]; then
  failed=$((failed + 1))
  fail "the long run" "$status"
fi
passed=$((passed + 1))

echo "== fuzzing: a short run of each target (3000 runs or 2 minutes)"
# 3000 runs, or two minutes, per target: a mutated font may take a second to check.
status=0
./fuzz.sh 3000 120 || status=$?
ran+=("the fuzzing run")
if [ "$status" -ne 0 ]; then
  failed=$((failed + 1))
  fail "fuzzing" "$status"
fi
passed=$((passed + 1))
verdict passed
