#!/usr/bin/env bash
# A long run of the real program: RESIZES window resizes, then expose events
# up to REDRAWS redraws in all. Its resident anonymous memory is read after
# the first 100 redraws, after the resizes and at the end. The same run is
# made on a bare SDL2 + GL window that only clears and swaps, because SDL, X
# and the GL driver themselves keep kilobytes per resize. Passes when the
# redraws after the resizes grew the program by no more than 256 KiB, no GL
# error was logged, and the close button ended it with status 0; the growth
# over the resizes is reported beside the bare window's.
#   tests/long_run.sh [RESIZES] [REDRAWS]    (1000 and 10000 by default)
# Needs an X server; without DISPLAY it runs itself under xvfb-run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
resizes=${1:-1000} redraws=${2:-10000}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi
build=${BUILD_DIR:-$here/build}
xwin=$build/tests/xwin
work=$(mktemp -d /tmp/long_run.XXXXXX)
trap 'rm -rf "$work"' EXIT

lines() { wc -l < out.txt; }
# Resident memory of $pid: RssAnon (the heap and the driver's buffers) or
# RssFile (the libraries' pages, brought in as their code first runs).
rss_kib() { awk -v f="$1" '$1 == f":" { print $2 }' "/proc/$pid/status"; }
# Waits until the output stops growing: the event queue is drained.
settle() {
  local last=-1 now
  while now=$(lines) && [ "$now" != "$last" ]; do last=$now; sleep 0.3; done
}
# SDL merges an expose event into one still queued, so exposes are sent at
# a pace and topped up until the redraws are there.
redraw_until() {
  while [ $(( $(lines) / 2 )) -lt "$1" ]; do
    "$xwin" exposes "test render" $(( $1 - $(lines) / 2 ))
    settle
  done
}

# run_one NAME PROGRAM: one long run in a directory of its own; sets
# resize_growth, redraw_growth, total, status and gl_errors.
run_one() {
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$build"/run/{monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$dir"
  cd "$dir"
  # Line-buffered, so that the file follows the redraws as they happen.
  stdbuf -oL "$2" > out.txt 2> err.txt &
  pid=$!
  "$xwin" wait "test render"
  # The first redraws already see both window sizes, so that the driver's
  # buffers for each exist before the first reading.
  local warmup=$(( resizes < 20 ? resizes : 20 ))
  "$xwin" resizes "test render" "$warmup"
  settle
  redraw_until 100
  local rss_start file_start start_lines rss_mid mid_lines rss_end file_end
  rss_start=$(rss_kib RssAnon) file_start=$(rss_kib RssFile) start_lines=$(lines)
  "$xwin" resizes "test render" $(( resizes - warmup ))
  settle
  rss_mid=$(rss_kib RssAnon) mid_lines=$(lines)
  redraw_until "$redraws"
  rss_end=$(rss_kib RssAnon) file_end=$(rss_kib RssFile)
  "$xwin" close "test render"
  status=0
  wait "$pid" || status=$?

  total=$(( $(lines) / 2 ))
  resize_growth=$(( rss_mid - rss_start )) redraw_growth=$(( rss_end - rss_mid ))
  gl_errors=$(grep -c glError out.txt || true)
  echo "long run, $1: $resizes resizes, $total redraws, exit status $status, GL errors $gl_errors"
  echo "long run, $1: resident anonymous memory $rss_start KiB after $(( start_lines / 2 )) redraws," \
    "$rss_mid KiB after the resizes ($(( mid_lines / 2 )) redraws), $rss_end KiB at the end:" \
    "$resize_growth KiB over the resizes, $redraw_growth KiB over the $(( total - mid_lines / 2 ))" \
    "redraws after them (file pages $file_start, then $file_end KiB)"
  if [ -s err.txt ]; then
    echo "long run, $1: standard error:"
    cat err.txt
  fi
  cd "$work"
}

run_one bare "$build/bench/bare_window"
bare_resize_growth=$resize_growth
run_one program "$build/run/text_rendering"
echo "long run: over the resizes the program grew $resize_growth KiB, the bare window $bare_resize_growth KiB"
fail=0
[ "$status" -eq 0 ] || { echo "long run: FAILED: exit status $status" >&2; fail=1; }
[ "$total" -ge "$redraws" ] || { echo "long run: FAILED: only $total redraws" >&2; fail=1; }
[ "$redraw_growth" -le 256 ] || { echo "long run: FAILED: the redraws grew memory by $redraw_growth KiB" >&2; fail=1; }
[ "$gl_errors" -eq 0 ] || { echo "long run: FAILED: GL errors" >&2; fail=1; }
exit "$fail"
