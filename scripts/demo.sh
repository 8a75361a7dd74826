#!/usr/bin/env bash
# Runs the main job on the sample content, under a virtual X server when there is no display:
#   scripts/demo.sh           the orientation launcher on the sample pool (build/launcher/)
#   scripts/demo.sh driver    the driver alone on the sample exam
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
b="$top/build"
case "${1:-launcher}" in
  launcher)
    # The launcher works from its own folder: the build puts the driver, the sample pool and the
    # sample settings beside it (links), so it needs no argument and no ZUL_SETTINGS.
    run=("$b/launcher/VexaV2Orient")
    ;;
  driver)
    export ZUL_SETTINGS="$b/content/zul.conf"
    run=("$b/driver/ZUL" -m "$b/content/SampleExam.xml" -e "$b/content/" -l "$b/demo/outcome.log" -d 1 -NODWL)
    mkdir -p "$b/demo"
    ;;
  *) echo "usage: $0 [launcher|driver]" >&2; exit 2 ;;
esac
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "${run[@]}"
fi
echo "no display: running under a virtual X server (xvfb-run)" >&2
exec xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
