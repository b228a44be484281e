#!/usr/bin/env bash
# The build's check of stb_truetype (cmake/stb_truetype_check.cmake) on the
# libstb-dev of each Debian release (not part of ./test.sh): each release's
# package is fetched with apt from this machine's Debian mirror, with apt's
# lists and the package in a temporary directory, unpacked there with
# dpkg-deb -x and checked; nothing is installed. Prints each release's
# package version, its header's version line and the check's verdict.
# Exits non-zero when a release's header is refused or cannot be fetched.
#   sweeps/stb_headers.sh [SUITE ...]     bookworm trixie forky by default
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- bookworm trixie forky
check=$PWD/cmake/stb_truetype_check.cmake
mirror=$(
  {
    awk '$1 == "deb" && $2 !~ /^\[/ { print $2 }' /etc/apt/sources.list 2>/dev/null || true
    awk '/^URIs:/ { print $2 }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true
  } | grep -E '/debian/?$' | head -1
) || true
[ -n "$mirror" ] || { echo "stb_headers.sh: no Debian archive among this machine's apt sources" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
for suite in "$@"; do
  d=$tmp/$suite
  mkdir -p "$d/lists/partial" "$d/archives/partial" "$d/x"
  echo "deb $mirror $suite main" >"$d/sources.list"
  apt=(-o Dir::State="$d" -o Dir::State::Lists="$d/lists" -o Dir::Cache="$d"
    -o Dir::Cache::Archives="$d/archives" -o Dir::Etc::SourceList="$d/sources.list"
    -o Dir::Etc::SourceParts=/nonexistent -o Dir::State::status=/var/lib/dpkg/status
    -o Acquire::Check-Valid-Until=false)
  if ! apt-get "${apt[@]}" update >"$d/apt.log" 2>&1 ||
    ! (cd "$d" && apt-get "${apt[@]}" download libstb-dev >>"$d/apt.log" 2>&1); then
    echo "$suite: libstb-dev not fetched: $(tail -1 "$d/apt.log")"
    status=1
    continue
  fi
  deb=$(ls "$d"/libstb-dev_*.deb)
  dpkg-deb -x "$deb" "$d/x"
  header=$d/x/usr/include/stb/stb_truetype.h
  version=$(dpkg-deb -f "$deb" Version)
  if out=$(cmake -DHEADER="$header" -P "$check" 2>&1); then
    verdict=accepted
  else
    verdict="refused: $(tr -s ' \n' '  ' <<<"$out" | sed 's/.*is not the stb_truetype/is not the stb_truetype/')"
    status=1
  fi
  echo "$suite: libstb-dev $version, \"$(head -1 "$header")\": $verdict"
done
exit $status
