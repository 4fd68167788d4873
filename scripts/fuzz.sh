#!/bin/sh
# Builds libFuzzer targets of fuzz/ with clang (one build folder, all targets at
# once) and runs each for a number of seconds from its committed seed corpus
# (fuzz/corpus/<target>), with its dictionary (fuzz/dict/<target>.dict) when
# there is one. Several targets run side by side, as many as there are cores
# (FUZZ_JOBS overrides). Fails when any target finds a crash, leak, time-out or
# out-of-memory; the input is left in build-fuzz/artifacts-<target>/
# (FUZZ_BUILD_DIR names another build folder). FUZZ_BUILD_ONLY=1 builds the
# targets and runs none.
#
# Usage: scripts/fuzz.sh all <seconds>              every target in fuzz/CMakeLists.txt
#        scripts/fuzz.sh <target>... <seconds>      the named targets
# A long run of one target by hand: scripts/fuzz.sh json_read 600
# Skips (exit 0, with a note) when clang-14 or its fuzzer runtime is missing.
set -eu
cd "$(dirname "$0")/.."

usage="usage: scripts/fuzz.sh all|<target>... <seconds>"
[ "$#" -ge 2 ] || { echo "$usage" >&2; exit 2; }

# The last argument is the time; the ones before it name the targets.
targets=""
while [ "$#" -gt 1 ]; do targets="$targets $1"; shift; done
seconds="$1"
case "$seconds" in ''|*[!0-9]*) echo "$usage" >&2; exit 2 ;; esac
if [ "$targets" = " all" ]; then
  targets=$(sed -n 's/^quorvel_fuzz_target(\([A-Za-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt | tr '\n' ' ')
fi

if ! command -v clang++-14 >/dev/null 2>&1 ||
   ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: clang-14 with libFuzzer is not installed; skipping$targets"
  exit 0
fi

jobs="${FUZZ_JOBS:-$(nproc)}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
# ccache shares the objects with fuzz builds of other clones of the tree: it rewrites
# the paths under the repository relative to the build folder, and leaves the working
# folder out of its key for these objects with line tables.
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=cmake;-E;env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1;ccache"
fi
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 ${launcher:+"$launcher"} >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

# One target: new inputs go to a scratch corpus; the committed seeds are only read.
run_target() {
  target="$1"
  work="$build/corpus-$target"
  artifacts="$build/artifacts-$target/"
  dict=""
  if [ -f "fuzz/dict/$target.dict" ]; then dict="-dict=fuzz/dict/$target.dict"; fi
  mkdir -p "$work" "$artifacts"
  # shellcheck disable=SC2086
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $dict \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$work" "fuzz/corpus/$target" >"$build/log-$target.txt" 2>&1
}

# Runs the targets in rounds of `jobs`; each answers in its log.
failed=""
set -- $targets
while [ "$#" -gt 0 ]; do
  round=""
  slot=0
  while [ "$#" -gt 0 ] && [ "$slot" -lt "$jobs" ]; do
    run_target "$1" &
    round="$round $1:$!"
    slot=$((slot + 1))
    shift
  done
  for entry in $round; do
    target="${entry%%:*}"
    if wait "${entry#*:}"; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/log-$target.txt")
      echo "fuzz: $target passed ${seconds}s (${runs:-?} runs)"
    else
      echo "fuzz: $target FAILED; its log:" >&2
      tail -n 60 "$build/log-$target.txt" >&2
      failed="$failed $target"
    fi
  done
done

if [ -n "$failed" ]; then
  echo "fuzz: failures in$failed (inputs in $build/artifacts-<target>/)" >&2
  exit 1
fi
