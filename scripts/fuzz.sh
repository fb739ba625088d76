#!/bin/sh
# Builds the SQL text fuzz target with clang (libFuzzer, ASan, UBSan) in its own
# build folder and runs it for a bounded time.
#   scripts/fuzz.sh [seconds=600] [extra libFuzzer options...]
# New inputs go to build-fuzz/corpus (the seeds in tests/fuzz/corpus are read
# only); crashes are written as build-fuzz/crash-* and end the run with status 1.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j2 --target fuzz_sql_text

mkdir -p "$build/corpus"
cd "$build"
exec ./fuzz_sql_text -max_total_time="$seconds" -max_len=4096 -timeout=10 -jobs=1 \
  -artifact_prefix="$build/" "$@" "$build/corpus" "$root/tests/fuzz/corpus"
