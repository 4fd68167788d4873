#pragma once
// Writing a file so that a crash never leaves it half-written.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::platform {

// Writes `content` to `temporary`, flushes it to disk, then atomically renames it
// over `target`. On failure the target is unchanged and the temporary file removed.
Status write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view content);

}  // namespace quorvel::platform
