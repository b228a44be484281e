#!/usr/bin/env bash
# Configures a build folder for one kind of build; the only place where each
# kind's CMake options are written. A folder keeps one kind: configuring it
# as another changes every file and rebuilds all.
#   scripts/configure.sh KIND DIR [CMAKE-OPTION ...]
#     normal     the tests and sweeps, optimised with debug info (build/)
#     sanitize   the same with AddressSanitizer and UndefinedBehaviorSanitizer,
#                leaks reported (build-asan/)
#     fuzz       the libFuzzer targets, with clang and the same sanitizers
#                (build-fuzz/)
#     program    the program alone, no tests (build-program/)
#     bench      the program and the benchmarks, in Release (build-bench/)
#     debug      the tests and sweeps without optimisation, for a debugger
# Extra options go to CMake after the kind's own.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
kind=$1 dir=$2
shift 2
case $kind in
  normal) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_TESTS=ON) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_SANITIZE=ON -DTR_TESTS=ON) ;;
  fuzz) flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_FUZZ=ON -DTR_TESTS=OFF) ;;
  program) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR_TESTS=OFF) ;;
  bench) flags=(-DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF -DTR_BENCH=ON) ;;
  debug) flags=(-DCMAKE_BUILD_TYPE=Debug -DTR_TESTS=ON) ;;
  *)
    echo "configure.sh: no build kind '$kind' (normal, sanitize, fuzz, program, bench, debug)" >&2
    exit 2
    ;;
esac
cmake -S "$here" -B "$dir" "${flags[@]}" "$@" >/dev/null
