#!/bin/sh
# Builds what the test command's later stages run: every test program of the
# back end under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan) and
# the fuzz targets (build-fuzz). scripts/test.sh runs it beside its first pass,
# at the lowest priority.
#
# Usage: scripts/sanitizer-builds.sh <jobs>
set -eu
cd "$(dirname "$0")/.."
jobs="$1"

# Clang compiles this code under the sanitizers in half the time GCC takes (the
# set-up script installs clang-14); GCC builds it when clang is missing.
sanitizer_compilers=""
if command -v clang++-14 >/dev/null 2>&1; then
  sanitizer_compilers="-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14"
fi
# Line tables only: enough for the sanitizers' reports, half the size of full
# debug data. The program trusts a throw-away update key, as in the first pass.
# shellcheck disable=SC2086
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON $sanitizer_compilers \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" \
  -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_DESKTOP=OFF -DQUORVEL_BUILD_WEB=OFF \
  -DQUORVEL_UPDATE_TEST_KEY=ON
cmake --build build-asan -j "$jobs"
FUZZ_BUILD_ONLY=1 FUZZ_JOBS="$jobs" ./scripts/fuzz.sh all 15
