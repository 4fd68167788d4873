#pragma once
// URLs as the information services judge them: taken apart by libcurl's URL
// parser and normalised the way a browser's URL parser does for the cases the
// allow-lists depend on — lower-case scheme and host, a port equal to the
// scheme's default counts as absent, "?" and "#" with nothing after them still
// count as a (empty) query and fragment, a special scheme's empty path is "/",
// leading and trailing spaces and control characters are dropped and tabs and
// line breaks inside are removed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::services {

struct WebUrl {
    std::string scheme;  // lower case
    std::string username;
    std::optional<std::string> password;
    std::string host;  // lower case; empty for a URL without an authority
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    // The normalised text: scheme "://" [user [":" password] "@"] host [":" port]
    // path ["?" query] ["#" fragment].
    std::string href() const;
};

// The default port of "http", "https", "ws", "wss" and "ftp"; none for others.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL; fails with a short English text naming what was wrong.
Result<WebUrl> parse_web_url(std::string_view text);

// Decodes application/x-www-form-urlencoded pairs ("+" is a space, %XX escapes).
std::string form_decode(std::string_view text);

}  // namespace quorvel::services
