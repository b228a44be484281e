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
# Needs an X server; without DISPLAY it runs itself under scripts/xvfb.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
resizes=${1:-1000} redraws=${2:-10000}
if [ -z "${DISPLAY:-}" ]; then
  exec "$here/scripts/xvfb.sh" "$0" "$@"
fi
build=${BUILD_DIR:-$here/build}
xwin=$build/support/xwin
work=$(mktemp -d /tmp/long_run.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Redraws so far: each prints "rendering text: " and the demo string.
redraws_done() { grep -c '^rendering text: ' out.txt || true; }
# Resident memory of $pid: RssAnon (the heap and the driver's buffers) or
# RssFile (the libraries' pages, brought in as their code first runs).
rss_kib() { awk -v f="$1" '$1 == f":" { print $2 }' "/proc/$pid/status"; }
# Waits until the redraws stop coming (the event queue is drained), for at
# most a minute: a program that keeps redrawing by itself fails the run.
settle() {
  local last=-1 now tries=0
  while now=$(redraws_done) && [ "$now" != "$last" ]; do
    if [ $(( tries += 1 )) -gt 200 ]; then
      echo "long run: FAILED: still redrawing after a minute without events" >&2
      exit 1
    fi
    last=$now
    sleep 0.3
  done
}
# SDL merges an expose event into one still queued, so exposes are sent at
# a pace and topped up until the redraws are there.
redraw_until() {
  while [ "$(redraws_done)" -lt "$1" ]; do
    "$xwin" exposes "test render" $(( $1 - $(redraws_done) ))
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
  local rss_start file_start start_redraws rss_mid mid_redraws rss_end file_end
  rss_start=$(rss_kib RssAnon) file_start=$(rss_kib RssFile) start_redraws=$(redraws_done)
  "$xwin" resizes "test render" $(( resizes - warmup ))
  settle
  rss_mid=$(rss_kib RssAnon) mid_redraws=$(redraws_done)
  redraw_until "$redraws"
  rss_end=$(rss_kib RssAnon) file_end=$(rss_kib RssFile)
  "$xwin" close "test render"
  status=0
  wait "$pid" || status=$?

  total=$(redraws_done)
  resize_growth=$(( rss_mid - rss_start )) redraw_growth=$(( rss_end - rss_mid ))
  gl_errors=$(grep -c glError out.txt || true)
  echo "long run, $1: $resizes resizes, $total redraws, exit status $status, GL errors $gl_errors"
  echo "long run, $1: resident anonymous memory $rss_start KiB after $start_redraws redraws," \
    "$rss_mid KiB after the resizes ($mid_redraws redraws), $rss_end KiB at the end:" \
    "$resize_growth KiB over the resizes, $redraw_growth KiB over the $(( total - mid_redraws ))" \
    "redraws after them (file pages $file_start, then $file_end KiB)"
  if [ -s err.txt ]; then
    echo "long run, $1: standard error:"
    cat err.txt
  fi
  cd "$work"
}

run_one bare "$build/support/bare_window"
bare_resize_growth=$resize_growth
run_one program "$build/run/text_rendering"
echo "long run: over the resizes the program grew $resize_growth KiB, the bare window $bare_resize_growth KiB"
fail=0
[ "$status" -eq 0 ] || { echo "long run: FAILED: exit status $status" >&2; fail=1; }
[ "$total" -ge "$redraws" ] || { echo "long run: FAILED: only $total redraws" >&2; fail=1; }
[ "$redraw_growth" -le 256 ] || { echo "long run: FAILED: the redraws grew memory by $redraw_growth KiB" >&2; fail=1; }
[ "$gl_errors" -eq 0 ] || { echo "long run: FAILED: GL errors" >&2; fail=1; }
exit "$fail"
