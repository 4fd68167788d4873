#!/bin/sh
# Installs dependencies, builds, and starts the desktop application.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quorvel-weather
exec ./build/quorvel-weather "$@"
