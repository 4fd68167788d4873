#pragma once
// The files linked into the program at build time (library quorvel_front_end):
// the front end's asset table and the application icon.

#include <cstdint>
#include <span>

#include "shell/embedded_assets.hpp"

namespace quorvel::embedded {

// Every file of the front end's build output.
shell::AssetTable front_end_assets();

// The application icon as PNG (64 x 64, RGBA): window, tray and notification icon.
std::span<const std::uint8_t> application_icon_png();

}  // namespace quorvel::embedded
