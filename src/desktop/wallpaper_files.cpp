/*
 * Loads whole regular files under a byte cap and turns text into JSON values or numbers, answering
 * none for whatever does not fit. The text reader builds on the byte reader and adds a UTF-8
 * check. The JSON parser makes the same check and counts brackets before the text reaches
 * nlohmann. The functions share no state and may be called in any order.
 */
#include "desktop/wallpaper_files.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/decimal_number.hpp"
#include "support/text_length.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxOutsideJsonDepth = 128;

// Brackets outside strings, counted before the parser sees the text.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // In "a\"[" the backslash marks the next quote as content, so the string goes on and
            // its bracket is not counted.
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
            // With a limit of 128, the 128th open bracket passes and the 129th ends the scan.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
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
        // Strictly greater, because a file of exactly `cap` bytes may need one more pass to meet
        // its end.
        if (before > cap) return std::nullopt;
        bytes.resize(before + piece);
        in.read(reinterpret_cast<char*>(bytes.data() + before), static_cast<std::streamsize>(piece));
        bytes.resize(before + static_cast<std::size_t>(in.gcount()));
        // A short last read sets both eof and fail, so eof must be tested first; otherwise
        // reaching the end would count as a read error.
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
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<nlohmann::json> parse_outside_json(std::string_view text) {
    if (!is_valid_utf8(text) || !nesting_within(text, kMaxOutsideJsonDepth)) return std::nullopt;
    // The last argument turns exceptions off: invalid text comes back as a discarded value.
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
    if (!support::is_plain_decimal(text)) return std::nullopt;
    return support::read_decimal(text);
}

}  // namespace quorvel::desktop
