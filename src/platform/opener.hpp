#pragma once
// Opening URLs and files with the desktop's default handlers (xdg-open).
// Which URLs a page may open is the shell's permission table's decision; this
// only refuses texts that are not a URL or a path at all.

#include <filesystem>
#include <string>

#include "platform/process_spawner.hpp"
#include "support/result.hpp"

namespace quorvel::platform {

class Opener {
public:
    explicit Opener(ProcessSpawner& spawner) : spawner_(spawner) {}

    // An absolute http, https or mailto URL without control characters or spaces.
    Status open_url(const std::string& url);
    // An existing file or folder.
    Status open_path(const std::filesystem::path& path);

private:
    Status run_handler(const std::string& target);
    ProcessSpawner& spawner_;
};

}  // namespace quorvel::platform
