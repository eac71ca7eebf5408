#!/usr/bin/env bash
# Installs everything, builds, and runs the whole test suite twice: a plain build (build/)
# and one with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/). The data tests
# also run against PostgreSQL and two ODBC data sources, on a server this script starts.
# The plain build also makes the Debian package, checks it, and installs it with apt to run
# the installed programs (removed again afterwards unless it was installed before), then
# installs it into a clean Debian 12 root (mmdebstrap) and runs torvel --check there.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# The folders' dependencies point one way (prints the offending includes otherwise).
./tools/check-layers.sh
jobs=$(nproc)
[ "$jobs" -gt 2 ] || jobs=2

source ./tools/test-env.sh
trap torvel_test_env_stop EXIT
torvel_test_env_start

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
# The Debian package from the same build: its contents, then installed with apt and run.
cmake --build build --target package
./tools/check-package.sh --install build/torvel_*.deb
# The package alone on a clean Debian 12 root: what the console loads at run time (GStreamer
# elements, Qt SQL driver, CJK font) must come with its dependencies (torvel --check there).
if [ "$(id -u)" -eq 0 ]; then ./tools/check-package-root.sh build/torvel_*.deb
else sudo ./tools/check-package-root.sh build/torvel_*.deb; fi
# The campus benchmark in its short form, so that it keeps running; its figures are not checked.
./build/bin/bench_campus --quick

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# Qt and the system libraries leak on purpose at exit; memory errors and UB still fail. The
# takeover test (two consoles and keepalived in namespaces, about two minutes) runs once, above;
# its lease runs here too (test_lease). The hostile-client table measures memory growth and the
# window thread's longest handler, which the sanitizers' own cost would distort: it runs once, above;
# its parser runs under the sanitizers in the fuzz targets below.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^bench_|^test_takeover$|^test_web_hostile$')

# Every parser of outside input under libFuzzer for a bounded time.
./tools/fuzz.sh 30
