#pragma once
// A file created as new (never one that already exists), written in order and
// flushed to disk on request. Errors are the system's own text (strerror).

#include <filesystem>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "support/result.hpp"

namespace quorvel::platform {

class NewFile {
public:
    // Creates `path` exclusively, readable and writable by the owner only, and
    // executable by the owner too when `executable`.
    static Result<NewFile> create(const std::filesystem::path& path, bool executable);

    Status write(std::string_view bytes);
    Status sync();
    void close() { fd_ = UniqueFd(); }

private:
    explicit NewFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace quorvel::platform
