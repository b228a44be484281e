#!/usr/bin/env bash
# Builds in Release (build-bench/) and runs every benchmark under an Xvfb of
# its own, then prints one table: figure, ours, peer, ratio. The peers are
# benchmark-only dependencies: Dear ImGui, SDL_ttf and FreeType.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh program headless libbenchmark-dev libimgui-dev libsdl2-ttf-dev libfreetype-dev zlib1g-dev python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target text_rendering bare_window bench_text bench_startup >/dev/null
cd build-bench
../scripts/xvfb.sh ./bench/bench_text --benchmark_out="$PWD/bench.json" --benchmark_min_time=0.5 >/dev/null
../scripts/xvfb.sh ./bench/bench_startup "$PWD/run/text_rendering" "$PWD/support/bare_window" "$PWD/run" 7 > startup.txt
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Mesa llvmpipe under Xvfb"
python3 ../bench/table.py bench.json startup.txt
