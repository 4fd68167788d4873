#!/bin/sh
# Installs dependencies, builds, and runs every test: first the normal build of
# the desktop program (which builds the front end into web/dist) with its real
# windows and the front end's suites (label "web"), then every test program of
# the back end under AddressSanitizer + UndefinedBehaviorSanitizer, packing the
# front end the first pass built, then the fuzz targets. Those two are built
# beside the first pass (scripts/sanitizer-builds.sh).
set -eu
cd "$(dirname "$0")/.."

# Every stage's wall and CPU time, printed as a table when the command ends.
. ./scripts/stages.sh

stage "install" ./scripts/install-deps.sh
# Files over 900 lines and functions over 120, in both trees: a second or two.
stage "sizes" ./scripts/check-sizes.py

# A sound server for the audio tests: PulseAudio with only a null sink (it keeps
# real time and needs no sound card); the tests reach it through PULSE_SERVER.
sound_dir=$(mktemp -d)
cleanup() {
  stage_beside_stop
  stage_table
  if [ -n "${pulse_pid:-}" ]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
  rm -rf "$sound_dir"
}
# A signal ends the command through its exit, which cleans up once.
trap cleanup EXIT
trap 'exit 143' INT TERM

if command -v pulseaudio >/dev/null 2>&1; then
  cat > "$sound_dir/null-sink.pa" <<PA
load-module module-null-sink sink_name=quorvel_null
load-module module-native-protocol-unix auth-anonymous=1 socket=$sound_dir/native
set-default-sink quorvel_null
PA
  PULSE_RUNTIME_PATH="$sound_dir" PULSE_STATE_PATH="$sound_dir" \
    pulseaudio -n -F "$sound_dir/null-sink.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --log-target=stderr 2>"$sound_dir/pulseaudio.log" &
  pulse_pid=$!
  tries=0
  while [ ! -S "$sound_dir/native" ] && [ "$tries" -lt 200 ]; do sleep 0.1; tries=$((tries + 1)); done
  if [ -S "$sound_dir/native" ]; then
    export PULSE_SERVER="unix:$sound_dir/native"
  else
    echo "pulseaudio did not start:" >&2
    cat "$sound_dir/pulseaudio.log" >&2
  fi
fi

JOBS="$(nproc)"

# Compile time decides how long this takes on a small machine, so both passes build
# in unity batches (sources of one target compiled together, their headers parsed
# once), the normal pass without debug information and the sanitizer pass with line
# tables only: enough for the sanitizers' reports, half the size of full debug data.
# The desktop program of this pass trusts a throw-away update key, so that its
# real-window update test can install a release the test signed.
stage "configure" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUORVEL_UPDATE_TEST_KEY=ON -DQUORVEL_TEST_CORES="$JOBS"
# The back end's own test programs run in the sanitizer pass below; this pass
# builds and runs only what that pass leaves out: the desktop program with its
# real windows, the front end's suites, the travel-time and alert-sound checks,
# and it keeps the benchmarks compiling.
stage "build" cmake --build build -j "$JOBS" --target quorvel-weather quorvel_desktop_tests quorvel-ipc-host \
  quorvel-page-policy quorvel_bench
# The sanitizer pass and the fuzz targets compile the back end again, under
# clang: with an empty compiler cache that is a quarter of an hour on two cores.
# The first pass leaves cores idle while its pages and windows wait on timers and
# fakes, so those builds run beside it at the lowest priority, taking only what
# the tests leave.
stage_beside "sanitizer and fuzz builds" nice -n 19 ./scripts/sanitizer-builds.sh "$JOBS"
# Most of this pass waits on pages, windows and fakes rather than computing: the
# real-window sessions take long and little CPU. Two more tests than cores run at
# once, so from four cores on they run beside the browser suite instead of after
# (cmake/FrontEnd.cmake says why not on two).
stage "first pass" ctest --test-dir build --output-on-failure -j "$((JOBS + 2))" \
  -R '^(web_unit|web_browser|web_contract|desktop_[0-9]+|traveltime_regenerate|traveltime_validate|alert_sounds_regenerate|map_data_regenerate)$' \
  || { ./scripts/test-times.py build; exit 1; }
# Where the pass's time went: each test, the slowest files and cases, and the
# browser files by CPU time.
./scripts/test-times.py build

stage "sanitizer and fuzz builds, the rest" stage_beside_wait
stage "sanitizer pass" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir build-asan --output-on-failure -j "$JOBS" \
  || { ./scripts/test-times.py build-asan 20; exit 1; }
./scripts/test-times.py build-asan 20

# Fuzz every reader of outside input briefly, several side by side (skipped without clang).
stage "fuzz" ./scripts/fuzz.sh all 15
