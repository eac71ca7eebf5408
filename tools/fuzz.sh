#!/bin/sh
# Builds every libFuzzer target (fuzz_*) with clang and the sanitizers in build-fuzz/ and
# runs each for a bounded time (seconds per target; default 60). Crashes are written to
# build-fuzz/<target>-artifacts/ and make the script fail.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTORVEL_FUZZ=ON -DTORVEL_SANITIZE=ON >/dev/null
targets=$(cmake --build "$build" --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | grep -v '_autogen' | sort -u)
[ -n "$targets" ] || { echo "no fuzz targets" >&2; exit 1; }
cmake --build "$build" -j2 --target $targets
for t in $targets; do
  echo "== $t (${seconds} s)"
  mkdir -p "$build/$t-corpus" "$build/$t-artifacts"
  QT_QPA_PLATFORM=offscreen "$build/bin/$t" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$build/$t-artifacts/" "$build/$t-corpus"
done
