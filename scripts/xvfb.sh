#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb with one screen large
# enough for every window the project opens, an authority file of its own,
# stopped when the command ends. Its status is the command's. The server
# never resets (-noreset): by default Xvfb resets when its last client
# leaves and refuses or cuts a client connecting meanwhile, which test cases
# starting and ending their connections at once meet at random.
# The display is the first from 99 on that Xvfb itself can take: it refuses a
# number whose lock file or sockets another server holds, the abstract socket
# among them, which systems in chroots share with the machine (a choice by lock
# files alone, as xvfb-run -a makes it, cannot see the other systems' servers).
#   scripts/xvfb.sh COMMAND [ARGS ...]
set -euo pipefail
me=$(basename "$0")
dir=$(mktemp -d /tmp/xvfb.XXXXXX)
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
mkfifo "$dir/ready"
: >"$dir/auth"
for ((n = 99; n < 199; n++)); do
  xauth -q -f "$dir/auth" add ":$n" . "$cookie"
  # -displayfd writes the number once the server takes connections; a server
  # that cannot take the number ends, and the read sees the pipe close.
  Xvfb ":$n" -displayfd 3 -auth "$dir/auth" -noreset -screen 0 1280x1024x24 -nolisten tcp \
    3>"$dir/ready" 2>"$dir/log" </dev/null &
  server=$!
  if read -r -t 30 shown <"$dir/ready" && [ "$shown" = "$n" ]; then
    break
  fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
  # Another server holds the number: the next one. Anything else is a fault.
  grep -qiE 'already (running|active)|Cannot establish any listening sockets' "$dir/log" || {
    echo "$me: Xvfb did not start on :$n:" >&2
    tail -5 "$dir/log" >&2
    exit 1
  }
done
[ -n "$server" ] || { echo "$me: no free display from :99 to :198" >&2; exit 1; }
status=0
DISPLAY=:$n XAUTHORITY=$dir/auth "$@" || status=$?
exit "$status"
