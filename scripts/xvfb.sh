#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb on a free display, with
# one screen large enough for every window the project opens, stopped when
# the command ends. Its status is the command's.
#   scripts/xvfb.sh COMMAND [ARGS ...]
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
