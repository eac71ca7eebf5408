#!/bin/sh
# Builds the dispatcher's libFuzzer target with clang and the sanitizers in build-fuzz/
# and runs it for a bounded time (seconds; default 60). Crashes are written to
# build-fuzz/fuzz-link-artifacts/ and make the script fail.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTORVEL_FUZZ=ON -DTORVEL_SANITIZE=ON >/dev/null
cmake --build "$build" -j2 --target fuzz_link_dispatch
mkdir -p "$build/fuzz-link-corpus" "$build/fuzz-link-artifacts"
QT_QPA_PLATFORM=offscreen "$build/bin/fuzz_link_dispatch" -max_total_time="$seconds" -max_len=64 \
  -artifact_prefix="$build/fuzz-link-artifacts/" "$build/fuzz-link-corpus"
