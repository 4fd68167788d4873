#!/bin/sh
# Installs what a fresh Debian 12 machine needs to build, run and test the program:
# the Debian packages, then the front end's npm packages (web/node_modules, from
# the committed lock). Idempotent: what is already present is left alone.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="
  build-essential cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libboost-dev libcurl4-openssl-dev libssl-dev libfmt-dev
  zlib1g-dev libzip-dev libpugixml-dev libgif-dev libpng-dev libjpeg-dev liblz4-dev libbrotli-dev libicu-dev libglib2.0-dev libkissfft-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmseed-dev
  libnotify-dev libpulse-dev pulseaudio
  clang-14 libclang-rt-14-dev lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth libgl1-mesa-dri dbus x11-apps
  python3 python3-numpy python3-scipy python3-gi python3-pil python3-fonttools python3-xlrd python3-shapely python3-pyshp
  unicode-cldr-core opencc qgis-common
  vorbis-tools lame espeak-ng
  openssl curl gdb
  locales
  openjdk-17-jdk-headless
  chromium fonts-wqy-microhei
"
# Debian's own Node.js when none is installed (a newer one from elsewhere is kept).
if ! command -v node >/dev/null 2>&1; then
  PACKAGES="$PACKAGES nodejs npm"
fi

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  echo "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# npm ci rewrites node_modules/.package-lock.json; it is newer than the lock
# unless the lock changed since.
if [ ! web/node_modules/.package-lock.json -nt web/package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
