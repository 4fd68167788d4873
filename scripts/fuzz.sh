#!/bin/sh
# Builds one libFuzzer target of fuzz/ with clang and runs it for a number of
# seconds from its committed seed corpus (fuzz/corpus/<target>).
# Usage: scripts/fuzz.sh <target> <seconds>
# Skips (exit 0, with a note) when clang-14 or its fuzzer runtime is missing.
set -eu
cd "$(dirname "$0")/.."

target="${1:?usage: scripts/fuzz.sh <target> <seconds>}"
seconds="${2:?usage: scripts/fuzz.sh <target> <seconds>}"

if ! command -v clang++-14 >/dev/null 2>&1 ||
   ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: clang-14 with libFuzzer is not installed; skipping $target"
  exit 0
fi

build=build-fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" --target "$target"

# New inputs go to a scratch corpus; the committed seeds are only read.
work="$build/corpus-$target"
artifacts="$build/artifacts-$target/"
mkdir -p "$work" "$artifacts"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -artifact_prefix="$artifacts" -print_final_stats=1 "$work" "fuzz/corpus/$target"
