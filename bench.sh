#!/usr/bin/env bash
# Builds in Release (build-bench/) and runs every benchmark under an Xvfb of
# its own, then prints one table: figure, ours, peer, ratio. The peers are
# benchmark-only dependencies: Dear ImGui, SDL_ttf and FreeType; valgrind
# counts the layout's instructions, which no load on the machine changes.
# Figures with a peer are taken in alternating rounds; the ratio column is
# the median of the rounds' ratios, with the lowest and highest round. The
# machine's load average is printed at the start and the end: a run whose
# load average went above 1 is no result.
set -euo pipefail
cd "$(dirname "$0")"
echo "Load average at the start: $(cat /proc/loadavg)"
scripts/setup.sh program headless libbenchmark-dev libimgui-dev libsdl2-ttf-dev libfreetype-dev zlib1g-dev python3 valgrind
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF >/dev/null
cmake --build build-bench -j"$jobs" --target text_rendering bare_window bench_text bench_startup layout_calls dump_cost >/dev/null
cd build-bench
echo "Load average before the benchmarks: $(cat /proc/loadavg)"
../scripts/xvfb.sh ./bench/bench_text --rounds_out="$PWD/rounds.txt" --benchmark_out="$PWD/bench.json" \
  --benchmark_min_time=0.5 >/dev/null
../scripts/xvfb.sh ./bench/bench_startup "$PWD/run/text_rendering" "$PWD/support/bare_window" "$PWD/run" 7 > startup.txt
# Instructions per glyph of 20 cached passes over 100,000 ASCII glyphs.
valgrind --tool=callgrind --callgrind-out-file=callgrind.out --toggle-collect=layout_passes \
  ./bench/layout_calls 100000 20 2>&1 >/dev/null | awk '/Collected/ { printf "layout_ir_per_glyph %.2f\n", $4 / 2e6 }' > instructions.txt
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Mesa llvmpipe under Xvfb"
python3 ../bench/table.py bench.json startup.txt rounds.txt instructions.txt
# One rewrite of the atlas image on the disk and on tmpfs (/dev/shm), with
# and without an fsync.
for dir in "$(mktemp -d "$PWD/dump_cost.XXXXXX")" "$(mktemp -d /dev/shm/dump_cost.XXXXXX)"; do
  ./bench/dump_cost "$dir" 41
  rm -rf "$dir"
done
echo "Load average at the end: $(cat /proc/loadavg)"
