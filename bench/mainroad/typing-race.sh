#!/usr/bin/env bash
# The candidate's typing in the real window with every core loaded: runs the window tests of
# keys typed right before a click and of the note box (mainroad_candidate_tests) while stress-ng
# keeps every core busy, and prints each run's outcome and the rounds that lost characters.
#   bench/mainroad/typing-race.sh [rounds per button, default 10: 50 rounds] [runs, default 1]
# The tests themselves run a few rounds per button (see CandidateWorkTest.cpp).
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
rounds=${1:-10}
runs=${2:-1}
command -v stress-ng >/dev/null || { echo "stress-ng is not installed" >&2; exit 1; }
cmake --build "$build" --target mainroad_candidate_tests ZUL sample_content >/dev/null || exit 1

stress-ng --cpu "$(nproc)" --quiet &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null' EXIT

passed=0 lost=0 total=0
for run in $(seq "$runs"); do
  out=$(ZUL_TYPING_ROUNDS=$rounds ZUL_BUILD_DIR=$build ZUL_SOURCE_DIR=$here \
        "$here/tests/with-display.sh" "$build/tests/mainroad/mainroad_candidate_tests" 2>&1)
  rc=$?
  figure=$(grep -o '[0-9]* of [0-9]* rounds lost characters' <<<"$out")
  [ $rc -eq 0 ] && passed=$((passed + 1)) || grep -E '^\[  FAILED  \]|Failure|typed "' <<<"$out" | head -20
  read -r l _ t _ <<<"$figure"
  lost=$((lost + ${l:-0})) total=$((total + ${t:-0}))
  echo "run $run: $([ $rc -eq 0 ] && echo passed || echo FAILED); ${figure:-no figure}"
done
echo "loaded machine ($(nproc) cores busy): $passed of $runs runs passed; $lost of $total typing rounds lost characters"
