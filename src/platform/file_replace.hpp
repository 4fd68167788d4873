#pragma once
// Writing a file so that a crash never leaves it half-written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::platform {

// Writes `content` to `temporary`, flushes it to disk, then atomically renames it
// over `target` and flushes the folder. On failure the target is unchanged and the
// temporary file removed. A new file gets `mode` (before the umask).
Status write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view content, unsigned mode = 0644);

// The pieces of the above, for callers whose replace takes more steps (a backup
// rotated between writing and renaming) and who name each failure themselves.

// An OS error as the program shows it: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

struct WriteFailure {
    enum class Step { create, write, sync } step;
    std::string error;  // os_error_text
};

// Creates or truncates `path`, writes all of `content` and flushes data and
// metadata to disk. A failed write leaves the partial file in place.
std::optional<WriteFailure> write_file_durably(const std::filesystem::path& path, std::string_view content,
                                               unsigned mode = 0644);

// rename(2): replaces `to` atomically. The error is os_error_text.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (renames, creations) to disk. The error is os_error_text.
Status sync_directory(const std::filesystem::path& folder);

}  // namespace quorvel::platform
