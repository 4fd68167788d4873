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

// Moves `from` to `to` only when `to` does not exist yet (false, nothing moved,
// when it does); a file system that cannot refuse to replace is checked first
// instead. The error is os_error_text.
Result<bool> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file; a missing one is a success. The error is os_error_text.
Status remove_file_if_present(const std::filesystem::path& path);

// Whether the path's status can be read (it exists and its folder is searchable).
bool can_examine(const std::filesystem::path& path);

// Reads a whole regular file of at most `max_bytes`. A FIFO or device put in the
// file's place is refused without blocking.
struct ReadFailure {
    enum class Kind { missing, io, not_regular, too_large } kind;
    std::string error;  // os_error_text, "not a regular file", or "file is larger than {max} bytes"
};
struct FileRead {
    std::string bytes;
    std::optional<ReadFailure> failure;
};
FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Appends `content` to `path` (created with `mode` when missing). An empty
// `content` only creates the file.
struct AppendFailure {
    enum class Step { open, write } step;
    std::string error;  // the system's text alone ("Permission denied")
};
std::optional<AppendFailure> append_to_file(const std::filesystem::path& path, std::string_view content,
                                            unsigned mode = 0600);

}  // namespace quorvel::platform
