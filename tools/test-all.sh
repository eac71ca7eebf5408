#!/usr/bin/env bash
# Installs everything, builds, and runs the whole test suite twice: a plain build (build/)
# and one with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/). The data tests
# also run against PostgreSQL and two ODBC data sources, on a server this script starts.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
jobs=$(nproc)
[ "$jobs" -gt 2 ] || jobs=2

source ./tools/test-env.sh
trap torvel_test_env_stop EXIT
torvel_test_env_start

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
# The campus benchmark in its short form, so that it keeps running; its figures are not checked.
./build/bin/bench_campus --quick

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# Qt and the system libraries leak on purpose at exit; memory errors and UB still fail.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^bench_')

# Every parser of outside input under libFuzzer for a bounded time.
./tools/fuzz.sh 30
