#!/usr/bin/env bash
# Connections refused or cut by an X server that resets when its last client
# leaves (Xvfb as it starts by default) against one started with -noreset,
# as the tests' servers are: CLIENTS clients at once, each opening and
# closing CONNECTIONS connections in turn (xwin connections), ROUNDS rounds
# of each in alternation, each round on a fresh server. Prints each round's
# counts and the totals per kind of server.
#   sweeps/x_resets.sh [BUILD_DIR [CLIENTS [CONNECTIONS [ROUNDS]]]]   (build/, 8, 600, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}") clients=${2:-8} connections=${3:-600} rounds=${4:-3}
xwin=$build/support/xwin
dir=$(mktemp -d /tmp/x_resets.XXXXXX)
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  server=
}
trap 'stop; rm -rf "$dir"' EXIT

# round OPTION...: one round on a fresh Xvfb with the options; prints
# "refused cut" summed over the clients.
round() {
  rm -f "$dir/ready"
  mkfifo "$dir/ready"
  Xvfb -displayfd 3 "$@" -screen 0 640x480x24 -nolisten tcp 3>"$dir/ready" 2>"$dir/log" </dev/null &
  server=$!
  local n
  read -r -t 30 n <"$dir/ready" || { echo "x_resets: Xvfb did not start" >&2; tail -5 "$dir/log" >&2; exit 1; }
  local pids=() i
  for ((i = 0; i < clients; i++)); do
    DISPLAY=:$n "$xwin" connections "$connections" >"$dir/client$i" &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i"; done
  stop
  cat "$dir"/client* | awk '{ r += $3; c += $5 } END { print r, c }'
}

declare -A refused=([reset]=0 [noreset]=0) cut=([reset]=0 [noreset]=0)
total=$((clients * connections))
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  for kind in reset noreset; do
    opts=()
    [ "$kind" = noreset ] && opts=(-noreset)
    read -r a b < <(round "${opts[@]}")
    refused[$kind]=$((refused[$kind] + a)) cut[$kind]=$((cut[$kind] + b))
    printf 'round %d, %-7s: %d refused, %d cut of %d connections\n' "$r" "$kind" "$a" "$b" "$total"
  done
done
for kind in reset noreset; do
  printf '%-7s: %d refused, %d cut of %d connections in %d rounds\n' "$kind" "${refused[$kind]}" \
    "${cut[$kind]}" $((total * rounds)) "$rounds"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
