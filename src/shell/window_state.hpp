#pragma once
// Saved window geometry: ".window-state.json" in the configuration folder, one
// member per window label. Only the maximised state is kept and restored:
//   {"main": {"maximized": true}, "settings": {"maximized": false}}
// Other members of the file are left as they are.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace quorvel::shell {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

class WindowStateStore {
public:
    explicit WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

    // The saved maximised state; none when the file, the window or a boolean flag is missing,
    // or the file cannot be read as JSON.
    std::optional<bool> maximized(const std::string& label) const;
    Status save_maximized(const std::string& label, bool maximized);

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

}  // namespace quorvel::shell
