/*
 * Checks a URL or path and hands it to xdg-open through the spawner. Both public methods end in
 * run_handler, whose success means only that the handler was started, not that it opened the
 * target.
 */
#include "platform/opener.hpp"

#include "support/ascii_case.hpp"

#include <algorithm>

namespace quorvel::platform {
namespace {

// The unsigned parameter matters: as signed values, UTF-8 bytes from 0x80 up would be negative and
// count as control characters.
bool has_control_or_space(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// `scheme` is given in lower case.
bool has_scheme(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() && support::equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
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
