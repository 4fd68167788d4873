#!/bin/sh
# Installs what a fresh Debian 12 machine needs to build, run and test the program.
# Idempotent: packages already present are left alone.
set -eu

PACKAGES="
  build-essential cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libboost-dev libcurl4-openssl-dev libssl-dev libfmt-dev
  zlib1g-dev libgif-dev libpng-dev libbrotli-dev libkissfft-dev
  libmseed-dev python3-numpy python3-scipy clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  xvfb xauth libgl1-mesa-dri dbus x11-apps
"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
