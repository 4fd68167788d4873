#pragma once
// The program's folders, named after the application identifier.
//   configuration: $XDG_CONFIG_HOME/com.quorvel.weather (default ~/.config/...)
//   local data:    $XDG_DATA_HOME/com.quorvel.weather   (default ~/.local/share/...)
//   logs:          <local data>/logs
//   downloads:     $XDG_DOWNLOAD_DIR, else ~/Downloads
//   temporary:     $TMPDIR, else /tmp
// The folders are not created here; callers create what they write into.

#include <filesystem>

#include "support/result.hpp"

namespace quorvel::platform {

inline constexpr const char* kApplicationIdentifier = "com.quorvel.weather";

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    virtual Result<std::filesystem::path> configuration() const = 0;
    virtual Result<std::filesystem::path> local_data() const = 0;
    virtual Result<std::filesystem::path> logs() const = 0;
    virtual Result<std::filesystem::path> downloads() const = 0;
    virtual Result<std::filesystem::path> temporary() const = 0;
};

// The folders of this user, read from the environment on every call.
const KnownFolders& known_folders();

// The user's base folder for configuration: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config. Other programs' files live here too (autostart).
Result<std::filesystem::path> xdg_config_home();

}  // namespace quorvel::platform
