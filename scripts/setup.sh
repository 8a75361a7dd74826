#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine.
#   scripts/setup.sh run    install what is missing, build the programs and the sample content, run the main job
#   scripts/setup.sh test   install what is missing, build, run the whole test suite
#   scripts/setup.sh deps   only install what is missing
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
mode=${1:-run}
jobs=$(nproc 2>/dev/null || echo 2)

# What a run needs: the driver, the launcher with its folder, the cipher library, the desktop-lock
# library, the pool tool and the sample content. The tests, benchmarks and fuzz targets are left out.
run_targets=(ZUL VexaV2Orient launcher_folder tarvos_c dwlgina3 zulpool sample_content)

stage() { echo "setup: $*" >&2; }

install_deps() {
  local want=() missing=()
  mapfile -t want < <(grep -vE '^\s*(#|$)' scripts/packages.txt)
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    stage "installing: nothing is missing"
    return
  fi
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  stage "installing ${#missing[@]} package(s): ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build [target...]: every target when none is named.
build() {
  stage "configuring build/"
  cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  if [ $# -gt 0 ]; then
    stage "building $*"
    cmake --build build -j"$jobs" --target "$@"
  else
    stage "building everything (programs, tests, benchmarks, fuzz replays)"
    cmake --build build -j"$jobs"
  fi
}

case "$mode" in
  deps) install_deps ;;
  run)
    install_deps
    build "${run_targets[@]}"
    stage "starting the orientation launcher"
    exec scripts/demo.sh
    ;;
  test)
    install_deps
    build
    stage "running the tests"
    cd build
    # Tests that need a display start their own virtual X server (tests/with-display.sh). A test
    # that fails fails the run: a flaky test is a fault, never retried here. The display tests each
    # run a real browser engine and time its page loads, so they run after the others, half as
    # many at a time as there are cores (at least two), instead of competing with the whole suite.
    local_jobs=$(( jobs / 2 < 2 ? 2 : jobs / 2 ))
    status=0
    ctest --output-on-failure -j"$jobs" --timeout 600 -LE display || status=$?
    ctest --output-on-failure -j"$local_jobs" --timeout 600 -L display || status=$?
    exit $status
    ;;
  *) echo "usage: $0 run|test|deps" >&2; exit 2 ;;
esac
