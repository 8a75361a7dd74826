#!/usr/bin/env bash
# Builds and runs every benchmark under bench/ and prints one table: each figure, its goal and
# whether it is met. Figures without a stated goal are shown for comparison between runs.
#   scripts/bench.sh            the whole set (a few minutes)
#   BENCH_QUICK=1 scripts/bench.sh   fewer rounds, for a first look
#   BENCH_JOBS=4 scripts/bench.sh    the build's parallel jobs (all cores when not set)
# Each benchmark's own output is kept in build/bench-results/. The window benchmark needs X: it
# runs under tests/with-display.sh, which starts a virtual X server when there is no display.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD_DIR:-$here/build}
out=$build/bench-results
quick=${BENCH_QUICK:-}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null || exit 1
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}" >"$build/bench-build.log" 2>&1 ||
  { tail -30 "$build/bench-build.log"; echo "build failed ($build/bench-build.log)"; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.txt
export ZUL_BUILD_DIR=$build ZUL_SOURCE_DIR=$here

rows=$out/table.tsv
: >"$rows"
# row <figure> <value> <unit> <goal: "< N" or "-"> ; met is decided here.
row() {
  local met="-"
  if [ "$4" != "-" ] && [ -n "$2" ]; then
    met=$(awk -v v="$2" -v g="${4#< }" 'BEGIN { print (v + 0 < g + 0) ? "yes" : "NO" }')
  fi
  [ -n "$2" ] || met="no figure"
  printf '%s\t%s %s\t%s\t%s\n' "$1" "${2:-?}" "$3" "$( [ "$4" = "-" ] && echo "-" || echo "$4 $3")" "$met" >>"$rows"
}
# run <name> <command...>: runs one benchmark, its output to $out/<name>.txt.
run() {
  local name=$1
  shift
  echo "running $name ..." >&2
  if ! "$@" >"$out/$name.txt" 2>&1; then
    echo "  $name failed; see $out/$name.txt" >&2
  fi
}
# The value after a label on the line holding a pattern: field <file> <line pattern> <label>.
field() { grep -m1 -- "$2" "$1" 2>/dev/null | sed -n "s/.*$3 *\([-+0-9.e]*\).*/\1/p"; }
# A Google Benchmark CSV column of one benchmark: gbcol <file> <name> <column number>.
gbcol() { grep -m1 "^\"$2\"," "$1" 2>/dev/null | cut -d, -f"$3"; }

b=$build/bench
min=$([ -n "$quick" ] && echo 0.05 || echo 0.5)
n() { [ -n "$quick" ] && echo "$1" || echo "$2"; }

# Block build and item content.
if [ -x "$b/building/building_bench" ]; then
  run building "$b/building/building_bench" --benchmark_min_time="$min" --benchmark_format=csv
  for m in 10 50 200; do
    v=$(gbcol "$out/building.txt" "BM_BlockBuild/$m" 11)
    row "block build, per medley ($m medleys)" "$(awk -v s="$v" 'BEGIN { if (s != "") printf "%.3f", s * 1000 }')" ms "< 1"
  done
fi
run medley_check "$b/building/medley_check_bench" "$(n 5 30)"
row "start-up medley check, sample exam, p50" "$(field "$out/medley_check.txt" 'sample exam' 'p50')" ms -
row "start-up medley check, 300 items, p50" "$(field "$out/medley_check.txt" '300 items' 'p50')" ms "< 100"
run item_content "$b/building/item_content_bench"
row "GetItemContent 20 KB item, p50" "$(field "$out/item_content.txt" GetItemContent 'p50')" us "< 1000"
row "GetItemContent 20 KB item, p99" "$(field "$out/item_content.txt" GetItemContent 'p99')" us -
row "exam lock held while the item is assembled, p99" "$(field "$out/item_content.txt" 'exam lock held' 'p99')" us -

# Exam model texts.
if [ -x "$b/model/model_bench" ]; then
  run model "$b/model/model_bench" --benchmark_min_time="$min"
  # The console form: "per_item=5.17us" (seconds with a unit prefix).
  v=$(sed -n 's/^BM_StateAndReviewPerBlock.*per_item=\([0-9.]*\)\([munk]\{0,1\}\)s.*/\1 \2/p' "$out/model.txt" | head -1)
  row "state and review XML, per item" "$(echo "$v" | awk 'NF { f = ($2 == "m") ? 1e3 : ($2 == "u") ? 1 : ($2 == "n") ? 1e-3 : 1e6; printf "%.2f", $1 * f }')" us "< 50"
fi

# Outcome log and records: the logger beside the raw O_DSYNC append it sits on.
run log_write "$b/log/bench_log_write" "${TMPDIR:-/tmp}" "$(n 500 3000)"
row "log record write, p50" "$(field "$out/log_write.txt" TFileLogger 'p50')" us -
row "log record write / O_DSYNC floor, p50" "$(field "$out/log_write.txt" 'logger / floor' 'p50')" x -
run records "$b/records/bench_records" "${TMPDIR:-/tmp}" "$(n 300 2000)"
row "GetTimerStatus, p50" "$(field "$out/records.txt" GetTimerStatus 'p50')" us -
row "GetItemReview 40 items, p50" "$(field "$out/records.txt" 'GetItemReview' 'p50')" us -
row "status record / O_DSYNC floor, p50" "$(field "$out/records.txt" 'record / floor' 'p50')" x -

# Restart from a 20,000-record log beside a small one.
if [ -x "$b/restart/bench_restart" ]; then
  run restart "$b/restart/bench_restart"
  row "restart: time the large log adds to the open block" "$(field "$out/restart.txt" 'the large log adds' 'adds')" ms "< 100"
  row "restart: large log, start to the open block" "$(awk '$1 == "large" { print $NF }' "$out/restart.txt")" ms -
fi

# Page turn on the server side, then in the real window with its two floors.
run page_turn "$b/mainroad/page_turn_bench" "$(n 100 1000)"
row "page turn (server side), p50" "$(field "$out/page_turn.txt" '  p50' 'p50')" ms -
row "page turn (server side), p99" "$(field "$out/page_turn.txt" '  p50' 'p99')" ms -
row "page turn (server side) without the owner check, p50" "$(field "$out/page_turn.txt" 'without the owner' 'p50')" ms -
row "page turn: checked / without the owner check, p50" "$(field "$out/page_turn.txt" 'checked / without' 'p50')" x "< 1.1"
run window_turn tests/with-display.sh "$b/mainroad/window_turn_bench" "$(n 30 300)"
row "window: click to item painted, page turn p50" "$(field "$out/window_turn.txt" 'page turn (next' 'p50')" ms -
row "window: page-local change, no request p50" "$(field "$out/window_turn.txt" 'page-local DOM' 'p50')" ms -
row "window: same change after 2 static fetches p50" "$(field "$out/window_turn.txt" '2 static fetches  ' 'p50')" ms -
row "window: page turn / no request, p50" "$(field "$out/window_turn.txt" 'turn / no request' 'p50')" x -
row "window: page turn / 2 static fetches, p50" "$(field "$out/window_turn.txt" 'turn / 2 static' 'p50')" x -

# Command server.
run server tests/with-display.sh "$b/server/server_bench" "$(n 2 10)"
row "cached resource hits, 1 connection" "$(awk '$1 == 1 { print $2 }' "$out/server.txt")" req/s -
row "cached resource hits, 8 connections" "$(awk '$1 == 8 { print $2 }' "$out/server.txt")" req/s -
row "cached resource hits, a new connection each" "$(awk '$1 == "1-new" { print $2 }' "$out/server.txt")" req/s -
# Without the owner check over with it, for the same figures: what the check costs.
row "resource hits, 1 connection: without / with the owner check" "$(awk '$1 == 1 { print $4 }' "$out/server.txt")" x "< 1.1"
row "resource hits, 8 connections: without / with the owner check" "$(awk '$1 == 8 { print $4 }' "$out/server.txt")" x "< 1.1"
row "resource hits, new connections: without / with the owner check" "$(awk '$1 == "1-new" { print $4 }' "$out/server.txt")" x -

# Content pool and cipher.
if [ -x "$b/pool/pool_bench" ]; then
  run pool "$b/pool/pool_bench" --benchmark_min_time="$min" --benchmark_format=csv
  row "pool read, 100 KB text item" "$(gbcol "$out/pool.txt" BM_ReadText/102400 3)" us -
fi
if [ -x "$b/cipher/cipher_bench" ]; then
  run cipher "$b/cipher/cipher_bench" --benchmark_min_time="$min"
  before=$(sed -n 's/.*heap check: \([0-9]*\) bytes in use before, \([0-9]*\) after.*/\1/p' "$out/cipher.txt")
  after=$(sed -n 's/.*heap check: \([0-9]*\) bytes in use before, \([0-9]*\) after.*/\2/p' "$out/cipher.txt")
  row "cipher exports: heap growth over 100,000 rounds" "$([ -n "$before" ] && echo $((after - before)))" bytes "< 1"
fi

# Exam timers on a busy main loop.
run timer_drift "$b/timers/bench_timer_drift" "$(n 10 60)"
row "DAY timer, largest |drift|" "$(field "$out/timer_drift.txt" 'largest' 'largest |drift|')" ms -

echo
{
  printf 'figure\tvalue\tgoal\tmet\n'
  cat "$rows"
} | column -t -s $'\t'
grep -q $'\tNO$\|\tno figure$' "$rows" && exit 1
exit 0
