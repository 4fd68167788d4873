# Every library comes from a Debian -dev package (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
# ICU: full Unicode lower-casing for the hypocentre script's text comparisons.
find_package(ICU REQUIRED COMPONENTS uc)
# Images: giflib for the NIED GIFs, libpng for the S-Net tiles.
find_package(GIF 5 REQUIRED)
find_package(PNG REQUIRED)
# JPEG: the desktop wallpaper's embedded pictures (libjpeg-turbo).
find_package(JPEG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# XML: JMA telegrams and the SeisComP station inventory (pugixml); zip telegram bodies read from memory (libzip).
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# GIO: the session bus, for showing files in the file manager.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# libnotify: desktop notifications over the session bus (no display needed).
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
# PulseAudio's client library: the pages' sounds (PipeWire serves it through pipewire-pulse).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
if(QUORVEL_BUILD_DESKTOP)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
endif()
if(QUORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # liblz4 is the reference the wallpaper texture benchmark compares against.
  pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
endif()
# FFT for the station analysis: kissfft's header-only C++ template (libkissfft-dev).
find_path(KISSFFT_INCLUDE_DIR kissfft.hh PATH_SUFFIXES kissfft REQUIRED)
# libmseed (libmseed-dev) is the reference decoder of the tests and benchmarks only.
pkg_check_modules(MSEED REQUIRED IMPORTED_TARGET mseed)
