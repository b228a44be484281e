#!/usr/bin/env bash
# Builds in Release (build-bench/) and runs every benchmark under an Xvfb of
# its own, then writes build-bench/performance.md from this one run: the
# table, the machine, the load averages and the date, into the prose that
# bench/performance.md.in keeps beside them (bench/page.py fills it in).
# With --page it replaces docs/performance.md with it, the page kept in the
# repository; without, the tree is left as it was. The
# peers are benchmark-only dependencies: Dear ImGui, SDL_ttf and FreeType;
# valgrind counts instructions, which no load on the machine changes.
# Figures with a peer are taken in alternating rounds (bench/rounds.h). The
# load average is read at the start, between the benchmarks and at the end:
# the page states the one before the benchmarks (the later readings hold
# their own threads), and a target that its rounds straddle is undecided at
# that load.
#   ./bench.sh            build-bench/performance.md, and its table on standard output
#   ./bench.sh --page     the same, then copied over docs/performance.md
set -euo pipefail
cd "$(dirname "$0")"
page=false
case "${1-}" in
  "") ;;
  --page) page=true ;;
  *)
    echo "usage: ./bench.sh [--page]" >&2
    exit 2
    ;;
esac
root=$PWD
mkdir -p build-bench
loads=$root/build-bench/loads.txt
load() { echo "# load $1: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$loads"; }
: > "$loads"
load "at the start"
scripts/setup.sh program headless libbenchmark-dev libimgui-dev libsdl2-ttf-dev libfreetype-dev zlib1g-dev python3 valgrind fonts-noto-cjk fonts-unifont
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
scripts/configure.sh bench build-bench
cmake --build build-bench -j"$jobs" --target text_rendering bare_window bench_text bench_startup layout_calls dump_cost font_load_bench >/dev/null
cd build-bench
figures=$PWD/figures.txt
: > "$figures"
# ren_layout_text's machine code in each program that runs it, addresses and
# padding left out (the linker pads the function's end with whichever nop the
# next one's alignment asks for): the benchmarks time the very body the
# program runs.
body() {
  objdump -d --no-show-raw-insn -C "$1" | awk '/<ren_layout_text\(.*\)>:$/,/^$/' |
    sed -E 's/^ *[0-9a-f]+:\s*//; s/\s*#.*$//; s/[0-9a-f]+ <([^>]*)>/<\1>/g; s/-?0x[0-9a-f]+\(%rip\)/RIP/g' |
    grep -vE '^((data16|cs) )*(nop[wl]?|xchg +%ax,%ax)( |$)'
}
bodies=$(for b in run/text_rendering bench/bench_text bench/layout_calls; do body $b | md5sum; done | sort -u | wc -l)
echo "# layout body: $([ "$bodies" = 1 ] && echo "one and the same" || echo "$bodies different ones") in text_rendering, bench_text and layout_calls ($(( $(body run/text_rendering | wc -l) - 2 )) instructions)" >> "$figures"
# A figure that no round makes: a count, in rounds.h's line.
figure() { echo "$1 $2 0 $2 $2 $2 1"; }
load "before the benchmarks"
../scripts/xvfb.sh ./bench/bench_text --rounds_out=bench_text.txt
cat bench_text.txt >> "$figures"
load "after bench_text"
../scripts/xvfb.sh ./bench/bench_startup "$PWD/run/text_rendering" "$PWD/support/bare_window" "$PWD/run" 7 >> "$figures"
# Instructions per glyph of 20 cached passes over 100,000 ASCII glyphs.
figure layout_ir_per_glyph "$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=layout_passes \
  ./bench/layout_calls 100000 20 2>&1 >/dev/null | awk '/Collected/ { printf "%.2f", $4 / 2e6 }')" >> "$figures"
# Loading a font against stb_truetype alone for the same work: a glyf font,
# the CJK collections (65,535 CFF glyphs each) and a large CFF font; then
# both sides' instructions per load (three loads less none, which no load on
# the machine changes).
fonts=(dejavu_mono=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
  sans_cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
  serif_cjk=/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc
  unifont=/usr/share/fonts/opentype/unifont/unifont.otf)
load "before the font loads"
./bench/font_load 21 "${fonts[@]}" >> "$figures"
load_ir() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null ./bench/font_load --only "$1" "$2" "$3" 2>&1 |
    awk '/Collected/ { print $4 }'
}
for f in "${fonts[@]}"; do
  for side in ours stb; do
    figure "load_ir_${side}/${f%%=*}" $(( ($(load_ir $side 3 "${f#*=}") - $(load_ir $side 0 "${f#*=}")) / 3 ))
  done
done >> "$figures"
# One rewrite of the atlas image on the disk and on tmpfs (/dev/shm), with
# and without an fsync.
for where in disk=$PWD tmpfs=/dev/shm; do
  dir=$(mktemp -d "${where#*=}/dump_cost.XXXXXX")
  ./bench/dump_cost "$dir" "dump_${where%%=*}" 41 >> "$figures"
  rm -rf "$dir"
done
load "at the end"
{
  echo "# date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "# commit: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- text_rendering bench || echo ', with changes not committed')"
  echo "# machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "# system: $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r), $(c++ --version | head -1)"
  echo "# disk: $(df -T "$PWD" | awk 'NR == 2 { print $2 }') (build-bench/), tmpfs (/dev/shm)"
  cat "$loads"
} >> "$figures"
python3 ../bench/page.py "$figures" ../bench/performance.md.in performance.md
if $page; then
  cp performance.md ../docs/performance.md
  echo "Wrote docs/performance.md"
else
  echo "Wrote build-bench/performance.md (./bench.sh --page replaces docs/performance.md with it)"
fi
