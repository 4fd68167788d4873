#!/bin/sh
# Installs dependencies, builds, and starts the desktop application.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# In a folder of its own: the test command configures "build" to trust a
# throw-away update signing key whose private half lies in that folder, and a
# cached option outlives the command that set it. Apart, neither command
# rebuilds the other's objects when the two alternate (their build types
# differ). The option is named here as well, so that no earlier configure of
# this folder can leave it on.
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_UPDATE_TEST_KEY=OFF
cmake --build build-app -j "$(nproc)" --target quorvel-weather
exec ./build-app/quorvel-weather "$@"
