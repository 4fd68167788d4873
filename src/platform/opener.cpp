#include "platform/opener.hpp"

#include <algorithm>

namespace quorvel::platform {
namespace {

bool has_control_or_space(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool has_scheme(const std::string& url, std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

}  // namespace

Status Opener::open_url(const std::string& url) {
    if (url.empty() || url.size() > 8192 || has_control_or_space(url)) return fail("not a URL that can be opened");
    if (!has_scheme(url, "https://") && !has_scheme(url, "http://") && !has_scheme(url, "mailto:")) {
        return fail("not a URL that can be opened");
    }
    return run_handler(url);
}

Status Opener::open_path(const std::filesystem::path& path) {
    std::error_code error;
    if (!path.is_absolute() || !std::filesystem::exists(path, error)) return fail("no such file or folder");
    return run_handler(path.string());
}

Status Opener::run_handler(const std::string& target) {
    // The target is one argument and never starts with "-", so it cannot pass for an option.
    auto started = spawner_.spawn({"xdg-open", {target}, {}, std::nullopt, true});
    if (!started) return std::move(started).take_error();
    return {};
}

}  // namespace quorvel::platform
