// Stand-in used only while src/platform/known_folders.cpp is absent from the tree
// (the build drops it as soon as the real implementation exists).

#include <cstdlib>

#include "platform/known_folders.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Takes the variable only when it holds an absolute path; unset, empty or relative values fall
// back to below_home under HOME, and without an absolute HOME the call fails.
Result<fs::path> from_environment(const char* variable, const char* below_home) {
    if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail("cannot determine the home folder");
    return fs::path(home) / below_home;
}

class EnvironmentFolders final : public KnownFolders {
public:
    Result<fs::path> configuration() const override {
        auto base = from_environment("XDG_CONFIG_HOME", ".config");
        if (!base) return base;
        // With XDG_CONFIG_HOME unset and HOME=/home/u this is /home/u/.config plus the
        // application's folder.
        return *base / application_identifier;
    }
    Result<fs::path> local_data() const override {
        auto base = from_environment("XDG_DATA_HOME", ".local/share");
        if (!base) return base;
        return *base / application_identifier;
    }
    Result<fs::path> logs() const override {
        // Builds on local_data(), so XDG_DATA_HOME moves the logs as well.
        auto data = local_data();
        if (!data) return data;
        return *data / "logs";
    }
    // Used as it is, without the application's own subfolder.
    Result<fs::path> downloads() const override { return from_environment("XDG_DOWNLOAD_DIR", "Downloads"); }
    Result<fs::path> temporary() const override {
        // Cannot fail: unless TMPDIR is absolute, /tmp is used. Neither folder is checked for
        // existence.
        if (const char* value = std::getenv("TMPDIR"); value && *value == '/') return fs::path(value);
        return fs::path("/tmp");
    }
};

}  // namespace

const KnownFolders& known_folders() {
    static const EnvironmentFolders folders;
    return folders;
}

}  // namespace quorvel::platform
