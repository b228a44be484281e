#!/usr/bin/env bash
# Builds and runs every test, the quick suites first so that a broken build
# or a failing case stops it within seconds:
#  - the whole suite with ctest, first in a normal build (build/), then in one
#    with AddressSanitizer and UndefinedBehaviorSanitizer, leaks reported
#    (build-asan/), each under an Xvfb of its own (scripts/xvfb.sh),
#  - a short long run of the real program under Xvfb (tests/long_run.sh),
#  - a short fuzzing run of each libFuzzer target (./fuzz.sh, clang).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh tests
jobs=$(nproc)

echo "== tests: normal build"
scripts/configure.sh normal build
cmake --build build -j"$jobs"
scripts/xvfb.sh ctest --test-dir build -j"$jobs" --output-on-failure

echo "== tests: sanitizer build (leaks reported)"
scripts/configure.sh sanitize build-asan
cmake --build build-asan -j"$jobs"
scripts/xvfb.sh ctest --test-dir build-asan -j"$jobs" --output-on-failure

echo "== long run: 100 resizes, 1000 redraws"
tests/long_run.sh 100 1000

echo "== fuzzing: a short run of each target (3000 runs or 2 minutes)"
# 3000 runs, or two minutes, per target: a mutated font may take a second to check.
./fuzz.sh 3000 120
