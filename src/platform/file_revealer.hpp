#pragma once
// Showing a file in the desktop's file manager with the file selected. On Linux
// this asks the session bus's org.freedesktop.FileManager1 service (ShowItems);
// where no file manager offers it, the file's folder is opened with xdg-open.
// Blocking (at most a few seconds); call it off the main thread.

#include <filesystem>

#include "support/result.hpp"

namespace quorvel::platform {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // `file` is an absolute path of an existing file. Fails with the file
    // manager's or xdg-open's error text.
    virtual Status reveal(const std::filesystem::path& file) = 0;
};

// The revealer of this desktop session.
FileRevealer& file_revealer();

}  // namespace quorvel::platform
