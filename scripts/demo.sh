#!/usr/bin/env bash
# Runs the main job on the sample content: the driver on the sample exam, under a virtual X
# server when there is no display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
b="$top/build"
export ZUL_SETTINGS="$b/content/zul.conf"
run=("$b/driver/ZUL" -m "$b/content/SampleExam.xml" -e "$b/content/" -l "$b/demo/outcome.log" -d 1 -NODWL)
mkdir -p "$b/demo"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "${run[@]}"
fi
echo "no display: running under a virtual X server (xvfb-run)" >&2
exec xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
