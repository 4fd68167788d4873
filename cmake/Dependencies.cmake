# Every library comes from a Debian -dev package (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
# Images: giflib for the NIED GIFs, libpng for the S-Net tiles.
find_package(GIF 5 REQUIRED)
find_package(PNG REQUIRED)
# XML: the SeisComP station inventory.
find_package(pugixml REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# GIO: the session bus, for showing files in the file manager.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
if(QUORVEL_BUILD_DESKTOP)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
endif()
if(QUORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# FFT for the station analysis: kissfft's header-only C++ template (libkissfft-dev).
find_path(KISSFFT_INCLUDE_DIR kissfft.hh PATH_SUFFIXES kissfft REQUIRED)
# libmseed (libmseed-dev) is the reference decoder of the tests and benchmarks only.
pkg_check_modules(MSEED REQUIRED IMPORTED_TARGET mseed)
