#pragma once
// Desktop entry files (".desktop", freedesktop.org), the Linux counterpart of the
// per-user registry keys the program writes: the notification identity (the
// application's name and icon for notifications) and the start-at-login entry.
//
// Only the keys written are touched: every other line and group of an existing
// file stays as it was. A file is replaced atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace quorvel::platform {

using DesktopEntryValues = std::vector<std::pair<std::string, std::string>>;

class DesktopEntries {
public:
    virtual ~DesktopEntries() = default;
    // Writes `values` (in this order) into the group "[Desktop Entry]" of `file`,
    // and each of `defaults` only when the group lacks that key. Creates the file
    // and its folders when missing.
    virtual Status write(const std::filesystem::path& file, const DesktopEntryValues& values,
                         const DesktopEntryValues& defaults = {}) = 0;
    // The value of `key` in "[Desktop Entry]" (unescaped); none when the file or key is missing.
    virtual Result<std::optional<std::string>> read(const std::filesystem::path& file, const std::string& key) = 0;
    virtual Status remove(const std::filesystem::path& file) = 0;
};

DesktopEntries& desktop_entries();

// The escaped form of a string value (backslash, line breaks, tabs, a leading space).
std::string escape_desktop_value(const std::string& value);
std::string unescape_desktop_value(const std::string& value);

// One argument of an Exec line, quoted as desktop entry files require.
std::string quote_exec_argument(const std::string& argument);

// The text of `original` (possibly empty) with the values applied.
std::string apply_desktop_values(const std::string& original, const DesktopEntryValues& values,
                                 const DesktopEntryValues& defaults);

}  // namespace quorvel::platform
