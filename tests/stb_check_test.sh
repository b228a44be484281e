#!/usr/bin/env bash
# The build's check of stb_truetype (cmake/stb_truetype_check.cmake) on
# copies of the installed header, each changed one way: the check passes the
# header unchanged, respaced, or changed where the font checks copy nothing
# (stbtt_GetGlyphSDF's threshold, as Debian 13 changed it), and refuses,
# naming what differs, one whose version line, edge sort or reader differs, in
# the configuration itself too; TR_UNCHECKED_STB builds anyway and says so.
#   tests/stb_check_test.sh HEADER [CASE ...]    every case by default; ctest runs one each
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
check=$here/cmake/stb_truetype_check.cmake
header=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name@how it is checked (script, unchecked or configure)|status|what it
# says (grep -E; empty: nothing)@the change to the copy (sed; empty: none)
cases=$(
  cat <<'EOF'
as_installed@script@0@@
respaced@script@0@@/^static void stbtt__sort_edges_quicksort/,/^}/s/^   /\t/
sdf_changed@script@0@@s/precompute\[i\] = (dist \(==\|<\) [^?]*) ? 0.0f : 1.0f \/ dist;/precompute[i] = (dist < 1.f\/512) ? 0.0f : 1.0f \/ dist;/
quicksort_cutoff_16@script@1@stb_truetype v1\.26's readers and edge sort .*its stbtt__sort_edges_quicksort differs from v1\.26's\. .*-DTR_UNCHECKED_STB=ON@s/   while (n > 12) {/   while (n > 16) {/
edge_order_reversed@script@1@its STBTT__COMPARE differs@s/#define STBTT__COMPARE(a,b)  ((a)->y0 < (b)->y0)/#define STBTT__COMPARE(a,b)  ((a)->y0 > (b)->y0)/
seek_past_the_end@script@1@its stbtt__buf_seek differs@s/b->cursor = (o > b->size || o < 0) ? b->size : o;/b->cursor = (o > b->size + 1 || o < 0) ? b->size : o;/
reader_renamed@script@1@its stbtt__GetGlyfOffset differs@s/^static int stbtt__GetGlyfOffset(/static int stbtt__GetGlyfOffsetOld(/
version_line@script@1@its version line is "// stb_truetype\.h - v1\.27 - public domain"@1s/v1\.26/v1.27/
unchecked@unchecked@0@Built anyway \(TR_UNCHECKED_STB\): the font checks are unproven@s/   while (n > 12) {/   while (n > 16) {/
configure_refuses@configure@1@stb_truetype v1\.26's .*stbtt__sort_edges_quicksort differs@s/   while (n > 12) {/   while (n > 16) {/
EOF
)

# run_case NAME: 0 when the check does what the case says.
run_case() {
  local row name how status said change copy out got=0
  row=$(grep "^$1@" <<<"$cases") || { echo "no case $1" >&2; return 2; }
  IFS='@' read -r name how status said change <<<"$row"
  copy=$tmp/$name/stb/stb_truetype.h
  mkdir -p "${copy%/*}"
  sed -e "${change:-}" "$header" >"$copy"
  # A change that misses its text would leave the case proving nothing.
  if [ -n "$change" ] && cmp -s "$header" "$copy"; then
    echo "$name: the change does not apply to $header" >&2
    return 1
  fi
  case $how in
  script) out=$(cmake -DHEADER="$copy" -P "$check" 2>&1) || got=$? ;;
  unchecked) out=$(cmake -DHEADER="$copy" -DTR_UNCHECKED_STB=ON -P "$check" 2>&1) || got=$? ;;
  configure)
    out=$(cmake -S "$here" -B "$tmp/$name/build" -DSTB_INCLUDE_DIR="$tmp/$name" -DTR_TESTS=OFF 2>&1) ||
      got=$?
    ;;
  esac
  local flat
  flat=$(tr -s ' \n' '  ' <<<"$out")
  if [ "$got" -ne "$status" ]; then
    echo "$name: status $got, not $status: $out" >&2
    return 1
  fi
  if [ -z "$said" ] && [ -n "$out" ]; then
    echo "$name: said something: $out" >&2
    return 1
  fi
  if [ -n "$said" ] && ! grep -qE -- "$said" <<<"$flat"; then
    echo "$name: did not say /$said/: $out" >&2
    return 1
  fi
  echo "$name: status $got${said:+, says /$said/}"
}

[ $# -gt 0 ] || set -- $(cut -d@ -f1 <<<"$cases")
failed=0
for c in "$@"; do run_case "$c" || failed=1; done
exit $failed
