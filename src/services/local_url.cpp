/*
 * Splits an absolute URL into parts, roughly as a browser does, and joins them again in href().
 * The text is cleaned and its scheme read; then a URL with neither a special scheme nor "//" is
 * cut up by hand, while the rest goes through libcurl's parser. The parts from libcurl are then
 * normalized: the host in lower case, default ports dropped, an empty path of a special scheme set
 * to "/". form_decode stands apart and decodes form-encoded text.
 */
#include "services/local_url.hpp"

#include <algorithm>
#include <charconv>

#include "support/ascii_case.hpp"
#include "support/curl_url.hpp"
#include "support/digits.hpp"
#include "support/text_trim.hpp"

namespace quorvel::services {
namespace {

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// What a browser does before parsing: strip leading and trailing C0 controls
// and spaces, and drop every tab and line break inside.
std::string cleaned(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the test,
    // and UTF-8 letters at either end would be stripped.
    text = support::trim_if(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

// The scheme when the text starts with one ("letter *(letter / digit / + - .) :").
std::optional<std::string> leading_scheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(text[0])) return std::nullopt;
    // A colon further on does not make a scheme: in "example.com/a:b" the slash before it ends the
    // search with no result.
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return support::lower_ascii(text.substr(0, colon));
}

// A URL such as "mailto:someone" or "localhost:8080": scheme and opaque path only.
WebUrl opaque_url(std::string scheme, std::string_view rest) {
    WebUrl url;
    url.scheme = std::move(scheme);
    // The fragment is cut off first so that a "?" inside it stays there: "a?x#b?c" gives path "a",
    // query "x" and fragment "b?c".
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path = std::string(rest);
    return url;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

Result<WebUrl> parse_web_url(std::string_view raw) {
    const std::string text = cleaned(raw);
    auto scheme = leading_scheme(text);
    if (!scheme) return fail("URL without a scheme");
    const std::string_view after_scheme = std::string_view(text).substr(scheme->size() + 1);
    // "localhost:8080" ends here with scheme "localhost" and path "8080". A special scheme goes on
    // to libcurl even without "//".
    if (!is_special(*scheme) && after_scheme.substr(0, 2) != "//") return opaque_url(*scheme, after_scheme);

    auto parsed = make_curl_url();
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return fail("invalid URL");
    }
    CURLU* handle = parsed.get();
    WebUrl url;
    url.scheme = *scheme;
    url.host = support::lower_ascii(url_part(handle, CURLUPART_HOST).value_or(""));
    if (is_special(url.scheme) && url.scheme != "file" && url.host.empty()) return fail("URL without a host");
    url.username = url_part(handle, CURLUPART_USER).value_or("");
    // An empty password counts as none, so href() writes "user:@host" back as "user@host".
    if (auto password = url_part(handle, CURLUPART_PASSWORD); password && !password->empty()) url.password = password;
    if (auto port_text = url_part(handle, CURLUPART_PORT)) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), value);
        if (error != std::errc() || end != port_text->data() + port_text->size() || value > 65535) {
            return fail("invalid URL port");
        }
        // For https, 443 leaves port unset and 8443 is kept. A scheme without a default compares
        // an empty optional with the number, which is always unequal, so its port is kept.
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
    url.path = url_part(handle, CURLUPART_PATH).value_or("");
    if (url.path.empty() && is_special(url.scheme)) url.path = "/";

    // A "?" or "#" with nothing after it still marks a query or fragment; the
    // first "#" ends everything before it, the first "?" before that starts the query.
    const auto hash = text.find('#');
    const auto question = text.substr(0, hash).find('?');
    if (hash != std::string::npos) url.fragment = url_part(handle, CURLUPART_FRAGMENT).value_or("");
    if (question != std::string::npos) url.query = url_part(handle, CURLUPART_QUERY).value_or("");
    return url;
}

std::string WebUrl::href() const {
    std::string out = scheme + ":";
    if (!host.empty() || is_special(scheme)) {
        out += "//";
        if (!username.empty() || password) {
            out += username;
            if (password) out += ":" + *password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string form_decode(std::string_view text) {
    const auto hex = support::hex_digit_value;
    std::string out;
    out.reserve(text.size());
    // One pass, so decoded bytes are not decoded again: "a%2Bb+c%4" becomes "a+b c%4". "%2B" is 2
    // * 16 + 11 = 43, a plus that stays a plus, and the cut-off "%4" is copied as it stands.
    // Escapes can yield any byte, so the result need not be valid UTF-8.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace quorvel::services
