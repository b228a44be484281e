#!/usr/bin/env bash
# Runs a command on the caller's X server under a window manager started for
# it (none: without one), which is ended after it. Its status is the
# command's; 3 when the window manager did not start or ended before it.
#   sweeps/under_wm.sh WM|none COMMAND [ARGS ...]
set -uo pipefail
wm=$1
shift
[ "$wm" = none ] && exec "$@"
"$wm" >/dev/null 2>&1 &
wm_pid=$!
sleep 1 # it takes the root window and manages what is there
if ! kill -0 "$wm_pid" 2>/dev/null; then
    echo "under_wm.sh: the window manager $wm did not start" >&2
    exit 3
fi
"$@"
status=$?
if ! kill -0 "$wm_pid" 2>/dev/null; then
    echo "under_wm.sh: the window manager $wm ended during the run" >&2
    status=3
fi
kill "$wm_pid" 2>/dev/null
wait "$wm_pid" 2>/dev/null
exit "$status"
