/*
 * Builds in-memory answers for the shell's schemes and works out which bytes of a body a Range
 * header asks for. ranged_response gives the header and the body size to decide_range, then turns
 * the variant it gets back into status, headers and body. decide_range sees sizes alone and never
 * the bytes, so its rules do not depend on where a body is kept. The media type lookup and the
 * percent decoding stand apart from that path.
 */
#include "shell/http_response.hpp"

#include <algorithm>
#include <map>

#include "support/ascii_case.hpp"
#include "support/digits.hpp"
#include "support/text_trim.hpp"

namespace quorvel::shell {
namespace {

// HTTP's optional white space around header values is spaces and tabs only.
std::string_view trim_optional_white_space(std::string_view text) { return support::trim_bytes(text, " \t"); }

// Overwrites the first header of that name, so a base response that already carries a
// Content-Length gets a corrected value instead of a second, conflicting header.
void set_header(HttpResponse& response, std::string name, std::string value) {
    for (auto& header : response.headers) {
        if (support::equals_ignoring_ascii_case(header.name, name)) {
            header.value = std::move(value);
            return;
        }
    }
    response.headers.push_back({std::move(name), std::move(value)});
}

}  // namespace

// Returns a copy, and a missing header looks the same as one with an empty value.
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (support::equals_ignoring_ascii_case(header.name, name)) return header.value;
    }
    return {};
}

HttpResponse text_response(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    // The length is read before the text is moved into the body, since a moved-from string no
    // longer has a dependable size.
    response.headers.push_back({"Content-Length", std::to_string(text.size())});
    response.body = std::move(text);
    return response;
}

RangeDecision decide_range(std::string_view range_header, std::uint64_t size, std::uint64_t max_length) {
    std::string_view spec = trim_optional_white_space(range_header);
    constexpr std::string_view unit = "bytes=";
    // An absent header, passed as empty text, leaves here too. The unit is compared without letter
    // case, so "Bytes=0-9" is accepted.
    if (spec.size() < unit.size() || !support::equals_ignoring_ascii_case(spec.substr(0, unit.size()), unit)) return WholeBody{};
    spec = trim_optional_white_space(spec.substr(unit.size()));
    if (spec.find(',') != std::string_view::npos) return WholeBody{};
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return WholeBody{};
    std::string_view first_text = trim_optional_white_space(spec.substr(0, dash));
    std::string_view last_text = trim_optional_white_space(spec.substr(dash + 1));

    ByteRange range;
    // No first position means a suffix, the last n bytes: for a size of 1000, "-200" gives 800 to
    // 999, and "-5000" starts at 0.
    if (first_text.empty()) {
        auto suffix = support::read_unsigned<std::uint64_t>(last_text);
        if (!suffix) return WholeBody{};
        // A suffix of zero bytes has no inclusive form, and the size test keeps size - 1 from
        // wrapping around.
        if (*suffix == 0 || size == 0) return Unsatisfiable{};
        range.first = *suffix >= size ? 0 : size - *suffix;
        range.last = size - 1;
    } else {
        auto first = support::read_unsigned<std::uint64_t>(first_text);
        if (!first) return WholeBody{};
        std::optional<std::uint64_t> last;
        if (!last_text.empty()) {
            last = support::read_unsigned<std::uint64_t>(last_text);
            // A reversed range such as "9-5" counts as malformed, so it gives the whole body
            // whatever the size is.
            if (!last || *last < *first) return WholeBody{};
        }
        // Past this check the size is at least 1, which the size - 1 below relies on.
        if (*first >= size) return Unsatisfiable{};
        range.first = *first;
        // An open or too distant end stops at the last byte: "900-5000" of 1000 bytes gives 900 to
        // 999.
        range.last = last ? std::min(*last, size - 1) : size - 1;
    }
    // The cap keeps the start and pulls in the end: 0 to 999 with a cap of 100 becomes 0 to 99. A
    // max_length of 0 means no cap.
    if (max_length > 0 && range.length() > max_length) range.last = range.first + max_length - 1;
    return range;
}

HttpResponse ranged_response(HttpResponse base, std::string body, std::string_view range_header) {
    const std::uint64_t size = body.size();
    set_header(base, "Accept-Ranges", "bytes");
    auto decision = decide_range(range_header, size);
    if (std::holds_alternative<Unsatisfiable>(decision)) {
        base.status = 416;
        set_header(base, "Content-Range", "bytes */" + std::to_string(size));
        set_header(base, "Content-Length", "0");
        base.body.clear();
        return base;
    }
    if (const auto* range = std::get_if<ByteRange>(&decision)) {
        base.status = 206;
        set_header(
            base, "Content-Range",
            "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" + std::to_string(size));
        base.body = body.substr(range->first, range->length());
    } else {
        // The status stays as the caller set it in base, which is 200 unless changed.
        base.body = std::move(body);
    }
    // Measured on the final body, so a part of bytes 0-99 out of 1000 announces 100, while
    // Content-Range carries the full size.
    set_header(base, "Content-Length", std::to_string(base.body.size()));
    return base;
}

std::string mime_type_for(std::string_view path) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"geojson", "application/geo+json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"wasm", "application/wasm"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"wav", "audio/wav"},
        {"flac", "audio/flac"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"bin", "application/octet-stream"},
    };
    // The dot is looked for in the last path segment alone, so "v1.2/readme" has no extension. The
    // last dot counts: "a.min.js" is looked up as "js".
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string extension = support::lower_ascii(name.substr(dot + 1));
    auto found = types.find(extension);
    return found == types.end() ? "application/octet-stream" : found->second;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A plus sign is kept as it is.
std::optional<std::string> percent_decode(std::string_view text) {
    const auto hex = support::hex_digit_value;
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must be present: in "a%4" the escape starts at 1, and 1 + 2 reaches the size
        // of 3, so the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex(text[i + 1]);
        int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        decoded += c;
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
    }
    return decoded;
}

}  // namespace quorvel::shell
