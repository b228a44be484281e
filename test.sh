#!/usr/bin/env bash
# Builds and runs every test:
#  - a short fuzzing run of each libFuzzer target (./fuzz.sh, clang),
#  - a short long run of the real program under Xvfb (tests/long_run.sh),
#  - the whole suite twice with ctest: a normal build (build/) and one with
#    AddressSanitizer and UndefinedBehaviorSanitizer, leaks reported
#    (build-asan/), each under an Xvfb of its own that xvfb-run starts on a
#    free display and stops afterwards.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"

echo "== fuzzing: a short run of each target"
./fuzz.sh 3000

echo "== long run: 100 resizes, 1000 redraws"
tests/long_run.sh 100 1000

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")
echo "== tests: sanitizer build (leaks reported)"
"${xvfb[@]}" ctest --test-dir build-asan -j"$jobs" --output-on-failure
echo "== tests: normal build"
"${xvfb[@]}" ctest --test-dir build -j"$jobs" --output-on-failure
