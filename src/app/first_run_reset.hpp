#pragma once
// The one-time removal of stored user configuration from before the current
// storage format: the weather key pair, the weather provider settings, the
// encrypted preferences with their backup and the imported station metadata.
// Afterwards the marker ".pre3-empty-user-configuration" (exactly "pre3\n") keeps
// later starts from doing it again. The marker is written only after every
// removal succeeded; only a missing entry is ignored, any other error is returned.

#include <filesystem>
#include <string>

#include "platform/known_folders.hpp"
#include "support/result.hpp"

namespace quorvel::app {

inline constexpr const char* kResetMarkerName = ".pre3-empty-user-configuration";
inline constexpr std::string_view kResetMarkerContent = "pre3\n";

Status reset_user_configuration_once(const platform::KnownFolders& folders);

// Removes the five files and the folder "station-metadata" from `folder`, in order.
Status remove_user_configuration(const std::filesystem::path& folder);

Status write_reset_marker(const std::filesystem::path& path);

// "<system message> (os error <n>)"
std::string io_error_text(int error_number);

}  // namespace quorvel::app
