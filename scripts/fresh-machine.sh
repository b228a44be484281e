#!/usr/bin/env bash
# Proves set-up on a fresh machine. Builds a minimal Debian system with
# debootstrap (nothing but git), clones this repository's main (or the branch
# FRESH_BRANCH names) into it and runs the README's two commands there as root:
# ./test.sh, then ./run.sh, then each COMMAND given, in the same system. A
# second fresh system runs ./run.sh alone, to show what a user who only wants
# the window installs. Prints each command's status and time, the packages
# its set-up installed, the versions of SDL, GLEW, Mesa and weston it got and,
# for a failure, the failed cases.
# Downloads a few hundred megabytes the first time; not part of ./test.sh.
#   scripts/fresh-machine.sh [COMMAND ...]
#     (as root; FRESH_SUITE: the Debian release, default bookworm; trixie,
#     forky and sid work too; FRESH_EXPIRED_OK=1 takes a mirror's Release
#     files past their Valid-Until date)
# The base system (re-made after 7 days) and the downloaded packages are
# cached in FRESH_CACHE (default /var/cache/text_rendering-fresh): apt checks
# every package it takes from there. The systems share the machine's abstract
# X sockets; scripts/xvfb.sh and the tests' servers take only a display
# number whose sockets are free, so none takes another system's.
set -euo pipefail
me=$(basename "$0")
repo=$(cd "$(dirname "$0")/.." && pwd)
suite=${FRESH_SUITE:-bookworm}
branch=${FRESH_BRANCH:-main}
cache=${FRESH_CACHE:-/var/cache/text_rendering-fresh}
[ "$(id -u)" -eq 0 ] || { echo "$me: run as root (debootstrap and chroot)" >&2; exit 1; }
"$repo/scripts/setup.sh" debootstrap git

# The mirrors are this machine's own (its Debian archive and its security
# archive, in one-line or deb822 form); the release is the caller's.
machine_uris() {
  {
    awk '$1 == "deb" && $2 !~ /^\[/ { print $2 }' /etc/apt/sources.list 2>/dev/null || true
    awk '/^URIs:/ { print $2 }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true
  } | sort -u
}
mirror=$(machine_uris | grep -E '/debian/?$' | head -1 || true)
security=$(machine_uris | grep -E '/debian-security/?$' | head -1 || true)
[ -n "$mirror" ] || { echo "$me: no Debian archive among this machine's apt sources" >&2; exit 1; }
# A release has an updates suite and a security archive from the day it
# is frozen; the development releases have neither.
sources() {
  echo "deb $mirror $suite main"
  case $suite in
  sid | unstable) ;;
  *)
    echo "deb $mirror $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"
    ;;
  esac
}
# debootstrap knows the releases of its own day; a later one bootstraps as sid.
script=/usr/share/debootstrap/scripts/$suite
[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid

# Each release keeps its own packages and logs, so that two releases can be
# proven at once.
archives=$cache/archives-$suite logs=$cache/logs/$suite
mkdir -p "$archives/partial" "$logs"
base=$cache/$suite-minbase.tar
if [ ! -s "$base" ] || [ -n "$(find "$base" -mtime +7)" ]; then
  echo "$me: debootstrap $suite from $mirror"
  tmp=$(mktemp -d /tmp/fresh-base.XXXXXX)
  debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$tmp" "$mirror" "$script" \
    >"$cache/debootstrap.log" 2>&1 || { tail -5 "$cache/debootstrap.log" >&2; rm -rf "$tmp"; exit 1; }
  tar -C "$tmp" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$tmp"
fi

roots=()
cleanup() {
  for root in "${roots[@]}"; do
    # Every mount under the root goes first, so that the removal below can
    # never reach the machine's own /dev or /proc.
    findmnt -rn -o TARGET | grep "^$root/" | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
    umount -l "$root" 2>/dev/null || true
    if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
      echo "$me: $root is still mounted; left in place" >&2
    else
      rm -rf --one-file-system "$root"
    fi
  done
}
trap cleanup EXIT INT TERM

# new_system: a fresh root from the cached base, this machine's sources, its
# mounts and a clone of main in /root/text_rendering. Sets root.
new_system() {
  root=$(mktemp -d /tmp/fresh-machine.XXXXXX)
  roots+=("$root")
  # The root a mount point of its own, as a machine's is: a mount namespace
  # inside (the set-up's tests make some) can then make its mounts private.
  mount --bind "$root" "$root"
  tar -C "$root" -xf "$base"
  # A root directory's usual mode, not the 0700 of mktemp (and of the base's
  # own top directory, which tar restores): apt's _apt user and any user but
  # root must reach what is inside.
  chmod 0755 "$root"
  sources >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount -t sysfs sys "$root/sys"
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  git clone -q --branch "$branch" --single-branch "file://$repo" "$root/root/text_rendering"
  # A mirror whose Release files are past their Valid-Until date is the
  # mirror's fault, not set-up's: said here, and the check left on unless
  # FRESH_EXPIRED_OK=1 takes them (a snapshot mirror's; still signed).
  if [ "${FRESH_EXPIRED_OK:-0}" = 1 ]; then
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99expired-ok"
  fi
  if ! chroot "$root" apt-get update >"$logs/apt-update.log" 2>&1; then
    if grep -qiE 'expired|Valid-Until' "$logs/apt-update.log"; then
      echo "$me: the mirror's Release files for $suite are past their Valid-Until date" \
        "($mirror): apt-get update refuses them; try again when the mirror is current," \
        "or take them with FRESH_EXPIRED_OK=1" >&2
    else
      echo "$me: apt-get update failed in the fresh $suite system:" >&2
    fi
    grep -E '^(E|W):' "$logs/apt-update.log" | head -3 >&2
    exit 1
  fi
}

installed() { chroot "$root" dpkg-query -W -f '${Status}\n' | grep -c 'install ok installed'; }

# run_in NAME COMMAND: runs the command in the clone with a login's plain
# environment (no display) and reports it.
failed=0
run_in() {
  local log before start status=0
  log=$logs/$(echo "$1" | tr -c 'a-z0-9\n' '_' | cut -c1-60).log
  before=$(installed) start=$SECONDS
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/text_rendering && $2" >"$log" 2>&1 || status=$?
  local took=$(( SECONDS - start )) added=$(( $(installed) - before ))
  printf '%s: %-28s status %d, %d min %02d s, set-up installed %d packages\n' \
    "$me" "$1" "$status" $(( took / 60 )) $(( took % 60 )) "$added"
  if [ "$status" -ne 0 ]; then
    failed=1
    # ctest's own list of the failed cases, where the tests ran.
    awk '/The following tests FAILED:/ { f = 1; next } f && /^[[:space:]]+[0-9]+ - / { print; next } { f = 0 }' \
      "$log" | sed "s/^[[:space:]]*/$me:   failed: /"
    echo "$me:   log: $log"
  fi
  tail -4 "$log" | sed "s/^/$me:   | /"
}

new_system
echo "$me: fresh $suite system in $root ($(installed) packages), $branch at $(git -C "$root/root/text_rendering" rev-parse --short HEAD)"
run_in ./test.sh ./test.sh
run_in "./run.sh (after test.sh)" ./run.sh
for command in "$@"; do
  run_in "$command" "$command"
done
echo "$me: what set-up installed, by version:"
chroot "$root" dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' 'libsdl2-2.0-0' \
  'libsdl3-0' 'libsdl2-compat*' 'libglew2*' 'libgl1-mesa-dri' 'weston' 'g++' 'clang' 'cmake' 'libgtest-dev' 2>/dev/null |
  awk '$1 == "ii" { printf "%s:   %s %s\n", me, $2, $3 }' me="$me" || true # dpkg-query fails for the names a release lacks

new_system
echo "$me: a second fresh system for ./run.sh alone"
run_in "./run.sh (alone)" ./run.sh
frameworks=$(chroot "$root" dpkg-query -W -f '${Package} ${Status}\n' 'libgtest-dev' 'libgmock-dev' \
  'libbenchmark-dev' 2>/dev/null | grep -c 'install ok installed' || true)
echo "$me: test and benchmark frameworks installed by ./run.sh alone: $frameworks"
shot=$root/root/text_rendering/build-program/run/screenshot.png
if [ ! -s "$shot" ]; then
  echo "$me: ./run.sh (alone) made no screenshot" >&2
  failed=1
elif cmp -s "$shot" "$repo/docs/screenshot.png"; then
  echo "$me: its screenshot is docs/screenshot.png byte for byte"
else
  echo "$me: its screenshot differs from docs/screenshot.png: $shot"
fi
exit "$failed"
