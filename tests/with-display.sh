#!/usr/bin/env bash
# Runs a command with a usable X display: the current one when it answers, else a private Xvfb.
# ZUL_TEST_WM names a window manager with its options (e.g. openbox, or "metacity --sm-disable")
# to run on the private Xvfb before the command, for running the window tests as on a desktop
# (xfwm4 gets a private session bus for its settings service, i3 the tests' own settings,
# tests/i3-test.conf). ZUL_TEST_SCREEN gives the private Xvfb's screen as WIDTHxHEIGHTxDEPTH
# (1280x1024x24 unless given).
set -u
export WEBKIT_DISABLE_COMPOSITING_MODE=1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
dir=$(mktemp -d)
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 "${ZUL_TEST_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$dir/fd" >"$dir/log" 2>&1 &
xpid=$!
if ! read -r -t 20 num <"$dir/fd"; then
  echo "Xvfb did not start:" >&2; cat "$dir/log" >&2
  kill $xpid 2>/dev/null; rm -rf "$dir"; exit 1
fi
export DISPLAY=":$num"
wmpid=
buspid=
if [ -n "${ZUL_TEST_WM:-}" ]; then
  # Openbox is ready once it runs its start-up command (a window mapped sooner may stay unmapped);
  # another window manager once it names its check window.
  if [ "$ZUL_TEST_WM" = openbox ]; then
    openbox --sm-disable --startup "touch $dir/wm.ready" >"$dir/wm.log" 2>&1 &
    wmpid=$!
  else
    # A command line: the window manager and its options (ZUL_TEST_WM="metacity --sm-disable").
    read -r -a wm <<<"$ZUL_TEST_WM"
    case "${wm[0]}" in
      xfwm4)
        # Without its settings service (reached on the session bus) xfwm4 does not start.
        dbus-daemon --session --nofork --address="unix:path=$dir/bus" >"$dir/bus.log" 2>&1 &
        buspid=$!
        for _ in $(seq 100); do
          [ -S "$dir/bus" ] && break
          sleep 0.05
        done
        wm=(env "DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus" "${wm[@]}" --compositor=off) ;;
      i3) wm+=(-c "$(dirname "$0")/i3-test.conf") ;;
    esac
    "${wm[@]}" >"$dir/wm.log" 2>&1 &
    wmpid=$!
    (xprop -root -spy _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q -m1 "window id" && touch "$dir/wm.ready") &
  fi
  for _ in $(seq 200); do
    [ -e "$dir/wm.ready" ] && break
    sleep 0.1
  done
fi
"$@"
rc=$?
if [ -n "$wmpid" ]; then
  # fluxbox can hang in its own SIGTERM handler: killed outright when it has not ended in 2 s.
  kill $wmpid 2>/dev/null
  for _ in $(seq 20); do
    kill -0 $wmpid 2>/dev/null || break
    sleep 0.1
  done
  kill -9 $wmpid 2>/dev/null
  wait $wmpid 2>/dev/null
fi
if [ -n "$buspid" ]; then
  kill $buspid 2>/dev/null
  wait $buspid 2>/dev/null
fi
kill $xpid 2>/dev/null
wait $xpid 2>/dev/null
rm -rf "$dir"
exit $rc
