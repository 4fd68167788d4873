#!/bin/sh
# Installs dependencies, builds, and runs every test: first the normal build
# (which builds the front end into web/dist and runs its suites, label "web"),
# then the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
# packing the front end the first pass built.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

JOBS="$(nproc)"

# Compile time decides how long this takes on a small machine, so both passes build
# in unity batches (sources of one target compiled together, their headers parsed
# once), the normal pass without debug information and the sanitizer pass with line
# tables only: enough for the sanitizers' reports, half the size of full debug data.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" \
  -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_DESKTOP=OFF -DQUORVEL_BUILD_WEB=OFF
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# Fuzz the binary decoders for a minute each (skipped without clang).
./scripts/fuzz.sh miniseed 60
