#!/usr/bin/env bash
# Runs a command with a usable X display: the current one when it answers, else a private Xvfb.
set -u
export WEBKIT_DISABLE_COMPOSITING_MODE=1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
dir=$(mktemp -d)
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/fd" >"$dir/log" 2>&1 &
xpid=$!
if ! read -r -t 20 num <"$dir/fd"; then
  echo "Xvfb did not start:" >&2; cat "$dir/log" >&2
  kill $xpid 2>/dev/null; rm -rf "$dir"; exit 1
fi
export DISPLAY=":$num"
"$@"
rc=$?
kill $xpid 2>/dev/null
wait $xpid 2>/dev/null
rm -rf "$dir"
exit $rc
