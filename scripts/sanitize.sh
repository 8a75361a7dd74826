#!/usr/bin/env bash
# Builds the cipher library with its dlopen client, the driver's unit tests and its dispatcher tests
# (over loopback HTTP) with AddressSanitizer and UndefinedBehaviorSanitizer (every report fatal),
# in build-sanitize/, and runs them.
#   bash scripts/sanitize.sh            build and run
#   JOBS=8 bash scripts/sanitize.sh     more parallel compile jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${SANITIZE_BUILD_DIR:-build-sanitize}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$out"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >"$out/cmake.log" 2>&1 ||
  { cat "$out/cmake.log"; exit 1; }
cmake --build "$out" -j"${JOBS:-4}" --target tarvos_c tarvos_client driver_tests mainroad_dispatch_tests sample_content

export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ZUL_BUILD_DIR=$PWD/$out ZUL_SOURCE_DIR=$PWD
status=0
echo "== cipher client (dlopen of libtarvos_c.so)"
"$out/cipher/tests/tarvos_client" "$out/cipher/libtarvos_c.so" || status=1
echo "== driver unit tests"
"$out/driver/driver_tests" --gtest_brief=1 || status=1
echo "== dispatcher tests"
"$out/tests/mainroad/mainroad_dispatch_tests" --gtest_brief=1 || status=1
if [ $status -eq 0 ]; then echo "sanitizers: clean"; else echo "sanitizers: FAILED"; fi
exit $status
