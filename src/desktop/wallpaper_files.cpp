#include "desktop/wallpaper_files.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/c_number.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_outside_json_depth = 128;

// Brackets outside strings, counted before the parser sees the text.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool is_decimal_digit_char(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool decimal_number_text(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        std::size_t start = at;
        while (at < text.size() && is_decimal_digit_char(text[at])) ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits();
    }
    if (whole == 0 && fraction == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    return at == text.size();
}

// The length of the valid UTF-8 sequence at `at` (positive), or minus the
// length of its longest valid beginning (at least 1 byte is then skipped).
std::ptrdiff_t utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return -static_cast<std::ptrdiff_t>(i);
        const auto next = static_cast<unsigned char>(text[at + i]);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xbf;
        if (next < min || next > max) return -static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(length);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_bounded_file(const fs::path& path, std::uint64_t cap) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // Read in pieces up to the cap: the file may grow after its size was asked.
    constexpr std::size_t piece = 1 << 20;
    for (;;) {
        std::size_t before = bytes.size();
        if (before > cap) return std::nullopt;
        bytes.resize(before + piece);
        in.read(reinterpret_cast<char*>(bytes.data() + before), static_cast<std::streamsize>(piece));
        bytes.resize(before + static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
        if (!in) return std::nullopt;
    }
    if (bytes.size() > cap) return std::nullopt;
    return bytes;
}

std::optional<std::string> read_bounded_text(const fs::path& path, std::uint64_t cap) {
    auto bytes = read_bounded_file(path, cap);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!valid_utf8(text)) return std::nullopt;
    return text;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::ptrdiff_t length = utf8_sequence_at(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            text.append("\xEF\xBF\xBD");
            at += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::ptrdiff_t length = utf8_sequence_at(text, at);
        if (length < 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::optional<nlohmann::json> parse_outside_json(std::string_view text) {
    if (!valid_utf8(text) || !nesting_within(text, max_outside_json_depth)) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<double> json_number(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<double> json_number_or_numeric_text(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!decimal_number_text(text)) return std::nullopt;
    return platform::c_locale_strtod(text);
}

}  // namespace quorvel::desktop
