#!/usr/bin/env bash
# The program's first frame on Wayland compositors, without any input: each
# of weston (desktop shell), sway and mutter runs nested on an Xvfb of its
# own, the pointer off its output, with libdecor's plugin (as the set-up
# installs it) and without; the program from each run directory given starts
# there with SDL_VIDEODRIVER=wayland, and its output window is shot every
# 50 ms for SECONDS. One line per run: whether the frame of
# docs/screenshot.png showed and what lay above it, and the maximum sizes
# the program sent the compositor (WAYLAND_DEBUG's set_max_size requests).
# It installs the tests' packages and sway, and builds its watcher in build/
# (or BUILD_DIR).
#   sweeps/wayland_first_frame.sh RUNS SECONDS RUN_DIR ...
# RUN_DIR holds a built text_rendering with its font and shaders (a
# build's run/). sway refuses to run as root: as root it runs as nobody.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
watcher=$build/sweeps/first_frame

# one COMPOSITOR DECOR RUN_DIR SECONDS: one run, on the caller's X server.
one() {
  local compositor=$1 decor=$2 run_dir=$3 seconds=$4 dir title sock
  dir=$(mktemp -d /tmp/wayland_first_frame.XXXXXX)
  local cmd=() as=()
  case $compositor in
    weston)
      cmd=(weston --no-config --backend=x11-backend.so --socket=tr-sweep --width=800 --height=700
        --idle-time=0 --shell=desktop-shell.so)
      title="Weston Compositor - screen0" sock=tr-sweep ;;
    mutter)
      cmd=(env GSETTINGS_BACKEND=memory MUTTER_DEBUG_DUMMY_MODE_SPECS=800x700 dbus-run-session --
        mutter --nested --wayland --no-x11 --wayland-display=tr-sweep)
      title="mutter" sock=tr-sweep ;;
    sway)
      # Floating, as on a desktop: the window at its own size. wlroots
      # renders with pixman here (no DRM device) into an unnamed window.
      printf '%s\n' 'output * mode 800x700' 'output * bg #808080 solid_color' \
        'for_window [app_id=".*"] floating enable' >"$dir/config"
      cmd=(env WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_X11_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1
        sway -c "$dir/config")
      title="" sock= # the first free wayland-N
      if [ "$(id -u)" -eq 0 ]; then
        cp "${XAUTHORITY:-/dev/null}" "$dir/xauth"
        chown -R nobody "$dir"
        as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env XAUTHORITY="$dir/xauth")
      fi ;;
  esac
  chmod 700 "$dir"
  XDG_RUNTIME_DIR=$dir HOME=$dir setsid "${as[@]}" "${cmd[@]}" >"$dir/compositor.log" 2>&1 &
  local comp=$!
  for _ in $(seq 200); do
    [ -n "$sock" ] || sock=$(cd "$dir" && compgen -G 'wayland-[0-9]' | head -1)
    [ -n "$sock" ] && [ -S "$dir/$sock" ] && break
    sleep 0.05
  done
  # Once the compositor's output is there (the X server resets when its last
  # client leaves, the pointer back at the screen's centre), and before the
  # program has a window that it could enter.
  "$watcher" park "$title" || echo "wayland_first_frame.sh: no output window to park in" >&2
  local plugin=()
  [ "$decor" = none ] && plugin=(LIBDECOR_PLUGIN_DIR="$dir")
  (cd "$run_dir" && exec env -u DISPLAY XDG_RUNTIME_DIR="$dir" WAYLAND_DISPLAY="$sock" \
    SDL_VIDEODRIVER=wayland WAYLAND_DEBUG=1 "${plugin[@]}" ./text_rendering >"$dir/out" 2>"$dir/err") &
  local prog=$!
  local seen status=0
  seen=$("$watcher" watch "$title" "$seconds" "$here/docs/screenshot.png" ${KEEP:+"$KEEP/last.png"} 2>&1) || status=$?
  [ "$status" -eq 0 ] || seen="failed: $seen (status $status)$(tail -3 "$dir/compositor.log")"
  kill "$prog" 2>/dev/null
  wait "$prog" 2>/dev/null
  kill -- -"$comp" 2>/dev/null
  wait "$comp" 2>/dev/null
  local max
  max=$(grep -o 'xdg_toplevel[@#][0-9]*\.set_max_size([0-9]*, [0-9]*)' "$dir/err" |
    sed 's/.*(\(.*\), \(.*\))/\1x\2/' | uniq | paste -sd' ')
  echo "$seen; $(grep -c '^rendering text' "$dir/out") redraws; set_max_size: ${max:-none}"
  [ -z "${KEEP:-}" ] || cp "$dir/err" "$dir/out" "$dir/compositor.log" "$KEEP/"
  rm -rf "$dir"
  return "$status"
}

if [ "${1:-}" = one ]; then
  shift
  one "$@"
  exit
fi
if [ $# -lt 3 ]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
runs=$1 seconds=$2
shift 2
"$here/scripts/setup.sh" tests || exit
"$here/scripts/configure.sh" normal "$build" >/dev/null || exit
cmake --build "$build" -j"$(nproc)" --target first_frame >/dev/null || exit
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=0
for run_dir in "$@"; do
  for compositor in weston sway mutter; do
    for decor in plugin none; do
      for ((i = 1; i <= runs; i++)); do
        line=$("$here/scripts/xvfb.sh" "$0" one "$compositor" "$decor" "$(cd "$run_dir" && pwd)" \
          "$seconds") || failed=$((failed + 1))
        echo "$run_dir $compositor decorations=$decor run $i: $line"
      done
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$failed" -eq 0 ] || { echo "wayland_first_frame.sh: $failed runs failed" >&2; exit 1; }
