#!/usr/bin/env bash
# Builds and runs every test twice: a normal build (build/) and one with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), each under an
# Xvfb of its own that xvfb-run starts on a free display and stops afterwards.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"

xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")

echo "== tests: normal build"
"${xvfb[@]}" ctest --test-dir build -j"$jobs" --output-on-failure

echo "== tests: sanitizer build"
# Leaks are reported, except those of the GL driver and the X libraries,
# which keep their allocations for the life of the process.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"${xvfb[@]}" ctest --test-dir build-asan -j"$jobs" --output-on-failure
