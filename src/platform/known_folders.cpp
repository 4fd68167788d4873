/*
 * Works out the user's folders from environment variables, with fixed fallbacks where a variable
 * is unset, empty or relative. No result is kept, so a changed variable shows at the next call. A
 * failed lookup travels up unchanged as a failed Result, and the disk is never touched.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// A variable that is set to an absolute path. Under the XDG base-directory rules
// relative values are invalid and must be ignored.
std::optional<fs::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

Result<fs::path> home() {
    if (auto path = absolute_variable("HOME")) return *path;
    return fail("HOME is not set to an absolute path");
}

// HOME is consulted only when the variable is unusable, so a valid XDG_DATA_HOME works even
// without HOME.
Result<fs::path> base_or_home(const char* variable, const char* below_home) {
    if (auto path = absolute_variable(variable)) return *path;
    auto home_folder = home();
    if (!home_folder) return home_folder;
    return *home_folder / below_home;
}

class XdgKnownFolders final : public KnownFolders {
public:
    Result<fs::path> configuration() const override { return below(xdg_config_home()); }

    Result<fs::path> local_data() const override { return below(base_or_home("XDG_DATA_HOME", ".local/share")); }

    // Builds on local_data, so the application identifier is already in the path: with
    // HOME=/home/user and XDG_DATA_HOME unset, this gives
    // /home/user/.local/share/com.quorvel.weather/logs.
    Result<fs::path> logs() const override {
        auto data = local_data();
        if (!data) return data;
        return *data / "logs";
    }

    // The user's shared folder, so the application identifier is not appended.
    Result<fs::path> downloads() const override { return base_or_home("XDG_DOWNLOAD_DIR", "Downloads"); }

    Result<fs::path> temporary() const override {
        if (auto path = absolute_variable("TMPDIR")) return *path;
        return fs::path("/tmp");
    }

private:
    static Result<fs::path> below(Result<fs::path> base) {
        if (!base) return base;
        return *base / kApplicationIdentifier;
    }
};

}  // namespace

Result<fs::path> xdg_config_home() { return base_or_home("XDG_CONFIG_HOME", ".config"); }

// Never destroyed: detached threads may still ask for a folder during exit.
const KnownFolders& known_folders() {
    static const XdgKnownFolders* folders = new XdgKnownFolders();
    return *folders;
}

}  // namespace quorvel::platform
