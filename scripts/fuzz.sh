#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-fuzz/) and runs them on their seed corpora.
#   scripts/fuzz.sh build                  configure and build the targets only
#   scripts/fuzz.sh run SECONDS [NAME...]  run each named target (default: all) for SECONDS
#   scripts/fuzz.sh check                  build, then run every target from its seeds and kept
#                                          findings alone, a fixed number of inputs from a fixed
#                                          random seed (CI): the same commit always runs the same
#                                          inputs, so a check fails on a fault, never on luck
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_JOBS (build jobs, default 4),
# FUZZ_PARALLEL (targets run at once, default 2), FUZZ_WORKERS (processes per target in a timed
# run, sharing its corpus; default 1), FUZZ_NICE (nice level, default 19),
# FUZZ_CHECK_RUNS (inputs per target for check, beyond its seeds; default: a few seconds' worth).
# Each run keeps its growing corpus in build-fuzz/corpus/NAME and writes what it finds
# (crash-*, leak-*, timeout-*, oom-*) and its log to build-fuzz/findings/NAME/<time of the run>. A finding, once
# mended, is copied to fuzz/regressions/NAME/, which the normal build's tests replay.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${FUZZ_BUILD:-$here/build-fuzz}
jobs=${FUZZ_JOBS:-4}
parallel=${FUZZ_PARALLEL:-2}
nicelevel=${FUZZ_NICE:-19}
targets=(request examdef medley restart pool settings cipher launcher)

# Time per input and memory per process beyond which an input is a finding (a hang, a blow-up).
timeout_s=10
rss_mb=2048
malloc_mb=512

clang_cc=$(command -v clang-14 || command -v clang || true)
clang_cxx=$(command -v clang++-14 || command -v clang++ || true)

configure_and_build() {
  if [ -z "$clang_cc" ] || [ -z "$clang_cxx" ]; then
    echo "fuzz.sh: clang is needed (packages clang-14 and libclang-rt-14-dev)" >&2
    exit 2
  fi
  local san="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -DZUL_FUZZ=ON "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER="$clang_cc" -DCMAKE_CXX_COMPILER="$clang_cxx" \
    -DCMAKE_C_FLAGS="$san -O1 -g" -DCMAKE_CXX_FLAGS="$san -O1 -g" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  # Only the targets and what they need; the sample pool is built by a sanitized zulpool, whose
  # exit-time leak report is not this script's concern.
  ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")
}

# The seed corpus of a target: its own seeds (fuzz/seeds/NAME), its kept findings, and the sample
# content and test fixtures that are inputs of its kind.
seed_dirs() {
  local name=$1 seeds="$build/seeds/$name"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  case $name in
    examdef)
      cp content/exams/SampleExam.xml content/pool/Orient*.xml "$seeds/" ;;
    medley)
      cp content/pool/M*.xml content/pool/G*.xml content/pool/D*.xml "$seeds/" ;;
    restart)
      find tests driver/tests -name '*.log' -size -200k -exec cp {} "$seeds/" \; 2>/dev/null || true ;;
    pool)
      cp "$build/content/pool.res" "$seeds/sample.res" ;;
    settings)
      cp content/zul.conf "$seeds/" ;;
    launcher)
      cp content/pool/OrientIndex.xml "$seeds/" ;;
  esac
  echo "$seeds fuzz/seeds/$name fuzz/regressions/$name"
}

# Inputs a check runs beyond the seeds: a few seconds' worth each, as the targets go under the
# sanitizers (the definition, medley and restart targets build an exam per input; the request
# target builds it once and puts it back after each input).
check_runs() {
  case $1 in
    request) echo 10000 ;;
    medley | restart) echo 500 ;;
    examdef) echo 1000 ;;
    cipher | pool) echo 8000 ;;
    *) echo 50000 ;;
  esac
}

# run_one NAME SECONDS: mutate for SECONDS from a random seed. run_one NAME check: the seeds, then
# a fixed number of inputs from a fixed seed.
run_one() {
  local name=$1 seconds=$2
  local corpus="${FUZZ_CORPUS:-$build/corpus}/$name" findings="$build/findings/$name/$(date +%Y%m%d-%H%M%S)"
  mkdir -p "$corpus" "$findings"
  local dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  local dirs rc=0
  dirs=$(seed_dirs "$name")
  local existing=()
  for d in $dirs; do [ -d "$d" ] && existing+=("$d"); done
  local budget=(-max_total_time="$seconds")
  if [ "$seconds" = check ]; then
    # libFuzzer counts the seeds it reads among its runs.
    local seeds
    seeds=$(find "${existing[@]}" -type f | wc -l)
    budget=(-seed=1 -runs=$((${FUZZ_CHECK_RUNS:-$(check_runs "$name")} + seeds)))
  fi
  # A timed run may use several processes on the one corpus (FUZZ_WORKERS); each picks up what the
  # others add to it, and logs to run.log, run.log.1, ...
  local workers=${FUZZ_WORKERS:-1} w pids=()
  [ "$seconds" = check ] && workers=1
  for ((w = 0; w < workers; w++)); do
    local log="$findings/run.log" seed=()
    [ "$w" -gt 0 ] && log="$findings/run.log.$w"
    [ "$seconds" = check ] || seed=(-seed=$((RANDOM * 32768 + RANDOM + w)))
    # The driver targets read the build's sample pool and exam.
    ZUL_BUILD_DIR="$build" ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      nice -n "$nicelevel" "$build/fuzz/fuzz_$name" "${dict[@]}" "${seed[@]}" \
        "${budget[@]}" -timeout="$timeout_s" -rss_limit_mb="$rss_mb" -malloc_limit_mb="$malloc_mb" \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "${existing[@]}" >"$log" 2>&1 &
    pids+=($!)
  done
  for w in "${pids[@]}"; do wait "$w" || rc=$?; done
  local runs
  runs=$(cat "$findings"/run.log* | grep -o 'stat::number_of_executed_units: *[0-9]*' | grep -o '[0-9]*$' |
    awk '{ n += $1 } END { print NR ? n : "?" }')
  if [ $rc -eq 0 ]; then
    echo "fuzz_$name: ${runs} inputs, nothing found"
  else
    echo "fuzz_$name: FINDING after ${runs} inputs (exit $rc): $(ls "$findings" | grep -v run.log | tr '\n' ' ')"
    cat "$findings"/run.log* | grep -m3 -E 'ERROR|runtime error|SUMMARY|ALARM' || true
  fi
  return $rc
}

run_all() {
  local seconds=$1
  shift
  local names=("$@")
  [ ${#names[@]} -gt 0 ] || names=("${targets[@]}")
  local failed=0 pids=() n
  for n in "${names[@]}"; do
    run_one "$n" "$seconds" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$parallel" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  return $failed
}

case ${1:-} in
  build) configure_and_build ;;
  run)
    [ $# -ge 2 ] || { echo "usage: $0 run SECONDS [NAME...]" >&2; exit 2; }
    seconds=$2
    shift 2
    run_all "$seconds" "$@"
    ;;
  check)
    configure_and_build
    # A fresh corpus: the run starts from the seeds and the kept findings alone.
    export FUZZ_CORPUS="$build/check-corpus"
    rm -rf "$FUZZ_CORPUS"
    run_all check
    ;;
  *) echo "usage: $0 build | run SECONDS [NAME...] | check" >&2; exit 2 ;;
esac
