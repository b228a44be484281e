#!/usr/bin/env bash
# The font checks' bounds tested by mutation (not part of ./test.sh): each
# mutant below weakens one bound check of text_rendering/font_check*.cpp or
# its byte readers (an off-by-one, a sum that wraps, a bound left out), in a
# copy of the tree; the font tests are built there (normal build) and run,
# and its line names the test cases that fail on it ("killed by") or says
# that none does ("SURVIVES"). The tree itself is never changed.
#   sweeps/mutants.sh [NAME...]     the mutants named, or all
# A test binary that runs past TEST_SECONDS (600) or fails without naming a
# case kills its mutant as BINARY:out-of-time or BINARY:status-N.
# Exits non-zero when a mutant survives (but for those listed as no fault,
# with the reason), does not apply or does not build, or when the tests fail
# without a mutant.
set -euo pipefail
cd "$(dirname "$0")/.."

# name, file, the text replaced (found exactly once), its replacement
mutants=(
  has-wraps-at-32-bits text_rendering/font_check_internal.h
  'return off <= len && n <= len - off;' 'return (uint32_t)(off + n) <= len;'
  has-off-by-one text_rendering/font_check_internal.h
  'return off <= len && n <= len - off;' 'return off <= len && n <= len - off + 1;'
  has-without-offset text_rendering/font_check_internal.h
  'return off <= len && n <= len - off;' 'return off <= len && n <= len;'
  cff-get8-off-by-one text_rendering/font_check_internal.h
  'uint8_t get8(cbuf &b)
    {
        if (b.cursor >= b.size) {' 'uint8_t get8(cbuf &b)
    {
        if (b.cursor > b.size) {'
  cff-seek-off-by-one text_rendering/font_check_internal.h
  'if (o > b.size || o < 0)' 'if (o > b.size + 1 || o < 0)'
  collection-header-short text_rendering/font_check.cpp
  'f.len < ttc::offsets + 4' 'f.len < ttc::offsets'
  first-font-beyond-int32 text_rendering/font_check.cpp
  'if (start > INT32_MAX || !f.has' 'if (!f.has'
  directory-one-record-short text_rendering/font_check.cpp
  'sfnt::table_record_size * ntables))' 'sfnt::table_record_size * (ntables - 1)))'
  hhea-one-byte-short text_rendering/font_check.cpp
  'number_of_h_metrics = 34, min_length = 36' 'number_of_h_metrics = 34, min_length = 35'
  maxp-one-byte-short text_rendering/font_check.cpp
  'num_glyphs = 4, min_length = 6' 'num_glyphs = 4, min_length = 5'
  long-metric-half-short text_rendering/font_check.cpp
  '? 4 * uint64_t{g} + 4' '? 4 * uint64_t{g} + 2'
  short-metric-left-out text_rendering/font_check.cpp
  '2 * uint64_t{g - long_metrics} + 2;' '2 * uint64_t{g - long_metrics};'
  cmap-records-one-short text_rendering/font_check_cmap.cpp
  'cmap::encoding_record_size * n > t.len' 'cmap::encoding_record_size * (n - 1) > t.len'
  cmap-subtable-header-short text_rendering/font_check_cmap.cpp
  'map + 4 > end' 'map + 2 > end'
  cmap-within-from-subtable text_rendering/font_check_cmap.cpp
  'return off >= map && off <= end && n <= end - off;
    };

    switch' 'return off >= map && off <= end && n <= end - map;
    };

    switch'
  cmap-format6-entries-halved text_rendering/font_check_cmap.cpp
  'cmap::f6_glyph_ids + 2 * uint64_t{f.u16(map + cmap::f6_entry_count)}' 'cmap::f6_glyph_ids + uint64_t{f.u16(map + cmap::f6_entry_count)}'
  cmap-format12-wraps-at-32-bits text_rendering/font_check_cmap.cpp
  'cmap::f12_groups + cmap::f12_group_size *
                                                     uint64_t{f.u32(map + cmap::f12_num_groups)})' '(uint32_t)(cmap::f12_groups + cmap::f12_group_size *
                                                     f.u32(map + cmap::f12_num_groups)))'
  cmap-format4-arrays-one-short text_rendering/font_check_cmap.cpp
  'within(ends, 8 * uint64_t{segs} + 2)' 'within(ends, 8 * uint64_t{segs})'
  cmap-format4-lookup-one-byte-short text_rendering/font_check_cmap.cpp
  'return off >= map && off + 2 <= end; };' 'return off >= map && off + 1 <= end; };'
  loca-last-entry text_rendering/font_check_glyf.cpp
  'if (uint64_t{g} + 1 >= loca_entries)' 'if (uint64_t{g} >= loca_entries)'
  glyf-past-end-by-one text_rendering/font_check_glyf.cpp
  'to <= glyf_len &&' 'to <= glyf_len + 1 &&'
  glyf-decreasing-left-out text_rendering/font_check_glyf.cpp
  'return from <= to && to <= glyf_len' 'return to <= glyf_len'
  glyf-end-points-one-short text_rendering/font_check_glyf.cpp
  'if (p + 2 * uint64_t{contours} + 2 > end)' 'if (p + 2 * uint64_t{contours} > end)'
  glyf-flag-at-end text_rendering/font_check_glyf.cpp
  'if (p >= end)
                    return false;
                flag = f.p[p++];' 'if (p > end)
                    return false;
                flag = f.p[p++];'
  glyf-coordinates-one-past text_rendering/font_check_glyf.cpp
  'if (coords > end - s.coords)' 'if (coords > end - s.coords + 1)'
  glyf-lone-off-curve-point text_rendering/font_check_glyf.cpp
  'st + 1 >= n)' 'st >= n)'
  glyf-component-header-short text_rendering/font_check_glyf.cpp
  'if (p + 4 > end)
                return fail(g);' 'if (p + 2 > end)
                return fail(g);'
  glyf-component-arguments-left-out text_rendering/font_check_glyf.cpp
  'if (p + 4 + component_tail(flags) > end)' 'if (p + 4 > end)'
  glyf-composite-points-left-out text_rendering/font_check_glyf.cpp
  'if ((total += (uint64_t)n) > glyf::max_points || work' 'if ((total += (uint64_t)n), work'
  cff-range-one-past text_rendering/font_check_cff.cpp
  's > b.size - o)' 's > b.size - o + 1)'
  cff-offsize-five text_rendering/font_check_cff.cpp
  'if (offsize < 1 || offsize > 4)' 'if (offsize < 1 || offsize > 5)'
  cff-index-one-past text_rendering/font_check_cff.cpp
  'if (i < 0 || i >= count ||' 'if (i < 0 || i > count ||'
  charstring-subr-one-past text_rendering/font_check_charstring.cpp
  'if (n < 0 || n >= count)' 'if (n < 0 || n > count)'
  charstring-49-operands text_rendering/font_check_charstring.cpp
  'if (sp >= cff::max_operands)' 'if (sp > cff::max_operands)'
  charstring-subr-depth-one-more text_rendering/font_check_charstring.cpp
  'if (subr_stack_height >= cff::max_subr_depth)' 'if (subr_stack_height > cff::max_subr_depth)'
  charstring-glyph-ops-left-out text_rendering/font_check_charstring.cpp
  '|| ++r.ops > cff::max_glyph_ops)' '|| (++r.ops, false))'
  raster-budget-left-out text_rendering/font_check_raster.cpp
  'if (n > budget->limit - std::min(budget->limit, budget->live)) {' 'if (false) {'
  raster-brute-force-rows-uncharged text_rendering/font_check_raster.cpp
  'cost += (uint64_t)(rows - std::min(rows, inside)) * (uint64_t)w;' 'cost += (uint64_t)(rows - std::min(rows, inside));'
  raster-quick-bound-last-column text_rendering/font_check_raster.cpp
  '*cx < (float)w - 0.001f' '*cx <= (float)w'
  raster-walk-sort-uncharged text_rendering/font_check_raster.cpp
  'walk.spend(walk.sort_comparisons(raster::max_work - walk.work));' ';'
  raster-quick-sort-uncharged text_rendering/font_check_raster.cpp
  'work += flat.sort_comparisons(raster::max_work - work);' ';'
  raster-sort-bound-linear text_rendering/font_check_internal.h
  'return 4 * n * n;' 'return 4 * n;'
  raster-bytes-left-out text_rendering/font_check_raster.cpp
  '!c.above && c.bytes <= raster::max_bytes;' '!c.above;'
  raster-above-left-out text_rendering/font_check_raster.cpp
  '!c.refused && !c.above &&' '!c.refused &&'
)
# Mutants that survive without a fault, each with the reason: not failures.
declare -A no_fault=(
  [first-font-beyond-int32]="a file is under 2 GiB (its size an int32_t), so has() refuses a start past INT32_MAX"
  [cmap-within-from-subtable]="every within() of check_cmap starts at the subtable (off is map)"
  [glyf-component-header-short]="the flags read lie within p + 2, and the next check (p + 4 and the arguments) holds the rest"
  [cff-offsize-five]="the byte reader's get() refuses an offSize outside 1 to 4 as well"
  [raster-quick-bound-last-column]="a segment within a pixel of the cell's side is charged through every pixel of its rows either way: RealGlyphsAndTheBoundsEdge's strokes to the cell's right side (x = 21 in a cell of 21, a scale of 1) take the quick bound with this mutant and stay at or above the walk's figures"
  [raster-bytes-left-out]="within the work bound a glyph holds at most some 24 MiB, under the bound's 32: a unit of work adds at most a vertex, a point, a contour and an edge (46 bytes), and an active edge's 32 more come with a comparison's unit"
)
tests=(font_test font_check_test font_check_cmap_test font_check_glyf_test font_check_cff_test
  font_check_charstring_test font_check_raster_test)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$work"
"$work/scripts/configure.sh" normal "$work/build"

# Builds the font tests in the copy and runs them, each binary for at most
# test_seconds: the failing cases, one a line, on standard output, or the
# binary itself where it failed without naming a case (out of time, killed);
# status 2 when they do not build.
test_seconds=${TEST_SECONDS:-600}
run_tests() {
  cmake --build "$work/build" -j6 --target "${tests[@]}" >"$work/build.log" 2>&1 || return 2
  local t out status cases
  for t in "${tests[@]}"; do
    status=0
    out=$(timeout -k 5 "$test_seconds" "$work/build/tests/$t" 2>&1) || status=$?
    cases=$(sed -n 's/^\[ one case per process \] FAILED: //p' <<<"$out")
    if [ -n "$cases" ]; then
      echo "$cases"
    elif [ "$status" = 124 ] || [ "$status" = 137 ]; then
      echo "$t:out-of-time"
    elif [ "$status" != 0 ]; then
      echo "$t:status-$status"
    fi
  done
}

baseline=$(run_tests) || { echo "mutants: the font tests do not build" >&2; exit 1; }
if [ -n "$baseline" ]; then
  echo "mutants: without a mutant the font tests fail already: $baseline" >&2
  exit 1
fi

failed=0 tried=0
for ((i = 0; i < ${#mutants[@]}; i += 4)); do
  name=${mutants[i]} file=${mutants[i + 1]} old=${mutants[i + 2]} new=${mutants[i + 3]}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  tried=$((tried + 1))
  cp "$file" "$work/original"
  if ! python3 - "$work/$file" "$old" "$new" <<'EOF'; then
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, "w").write(text.replace(old, new))
EOF
    echo "$name: NOT APPLIED (the text is not found exactly once in $file)"
    failed=1
    continue
  fi
  status=0
  killers=$(run_tests) || status=$?
  cp "$work/original" "$work/$file"
  if [ $status -ne 0 ]; then
    echo "$name: DOES NOT BUILD"
    failed=1
  elif [ -z "$killers" ] && [ -n "${no_fault[$name]:-}" ]; then
    echo "$name: survives, no fault: ${no_fault[$name]}"
  elif [ -z "$killers" ]; then
    echo "$name: SURVIVES"
    failed=1
  else
    echo "$name: killed by $(echo $killers | sed 's/ /, /g')"
  fi
done
echo "mutants tried: $tried"
exit $failed
