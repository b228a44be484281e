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
scripts/setup.sh program headless libbenchmark-dev libimgui-dev libsdl2-ttf-dev libfreetype-dev zlib1g-dev python3 valgrind fonts-noto-cjk fonts-unifont
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF -DTR_BENCH=ON >/dev/null
cmake --build build-bench -j"$jobs" --target text_rendering bare_window bench_text bench_startup layout_calls dump_cost font_load_bench >/dev/null
cd build-bench
echo "Load average before the benchmarks: $(cat /proc/loadavg)"
../scripts/xvfb.sh ./bench/bench_text --rounds_out="$PWD/rounds.txt" --benchmark_out="$PWD/bench.json" \
  --benchmark_min_time=0.5 >/dev/null
../scripts/xvfb.sh ./bench/bench_startup "$PWD/run/text_rendering" "$PWD/support/bare_window" "$PWD/run" 7 > startup.txt
# Instructions per glyph of 20 cached passes over 100,000 ASCII glyphs.
valgrind --tool=callgrind --callgrind-out-file=callgrind.out --toggle-collect=layout_passes \
  ./bench/layout_calls 100000 20 2>&1 >/dev/null | awk '/Collected/ { printf "layout_ir_per_glyph %.2f\n", $4 / 2e6 }' > instructions.txt
# Loading a font against stb_truetype alone for the same work: a glyf font,
# the CJK collections (65,535 CFF glyphs each) and a large CFF font; then
# both sides' instructions per load (three loads less none, which no load on
# the machine changes).
fonts=(dejavu_mono=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
  sans_cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
  serif_cjk=/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc
  unifont=/usr/share/fonts/opentype/unifont/unifont.otf)
./bench/font_load 11 "${fonts[@]}" >> rounds.txt
load_ir() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null ./bench/font_load --only "$1" "$2" "$3" 2>&1 |
    awk '/Collected/ { print $4 }'
}
for f in "${fonts[@]}"; do
  for side in ours stb; do
    echo "load_ir_${side}/${f%%=*} $(( ($(load_ir $side 3 "${f#*=}") - $(load_ir $side 0 "${f#*=}")) / 3 ))"
  done
done >> instructions.txt
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Mesa llvmpipe under Xvfb"
python3 ../bench/table.py bench.json startup.txt rounds.txt instructions.txt
# One rewrite of the atlas image on the disk and on tmpfs (/dev/shm), with
# and without an fsync.
for dir in "$(mktemp -d "$PWD/dump_cost.XXXXXX")" "$(mktemp -d /dev/shm/dump_cost.XXXXXX)"; do
  ./bench/dump_cost "$dir" 41
  rm -rf "$dir"
done
echo "Load average at the end: $(cat /proc/loadavg)"
