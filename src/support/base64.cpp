/*
 * Turns bytes into Base64 text and back through one encoder and one decoder that all variants
 * share. The public functions only choose the alphabet, the padding and the error text. Decoding
 * looks characters up in tables built at compile time from the encoder's own alphabets, so the two
 * directions cannot drift apart. The padded variant checks the length and strips the "=" before
 * the shared decoder runs, and a failure in there comes back as an empty optional that becomes the
 * variant's error text.
 */
#include "support/base64.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace quorvel {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t kNotInAlphabet = -1;

using ReverseTable = std::array<std::int8_t, 256>;

constexpr ReverseTable reverse_table(std::string_view alphabet) {
    ReverseTable table{};
    // A zero entry would read as "A", so bytes outside the alphabet need a mark outside 0 to 63.
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // Indexed as unsigned, since a byte from 0x80 up may be a negative char.
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr ReverseTable kStandardReverse = reverse_table(kStandardAlphabet);
constexpr ReverseTable kUrlReverse = reverse_table(kUrlAlphabet);

// Packs three bytes into 24 bits and cuts them into four sextets: "Man" is 0x4D616E and gives
// "TWFu". Two bytes left over give three characters ("Ma" gives "TWE"), one gives two ("M" gives
// "TQ"), the missing low bits being zero.
std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                              static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    if (rest == 2) out += alphabet[group >> 6 & 63];
    if (pad) out.append(3 - rest, '=');
    return out;
}

// Decodes text that carries no padding; a final group of two or three characters
// stands for one or two bytes and its unused low bits must be zero.
std::optional<std::string> decode_unpadded(std::string_view text, const ReverseTable& table) {
    // A single leftover character holds six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    std::size_t count = 0;
    for (char c : text) {
        const std::int8_t sextet = table[static_cast<unsigned char>(c)];
        if (sextet == kNotInAlphabet) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(sextet);
        if (++count == 4) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        // Two characters hold 12 bits, a byte and four spare ones: "TQ" is 0x4D0 and gives "M",
        // while "TR" is 0x4D1 and is refused.
        if (group & 0x0F) return std::nullopt;
        out += static_cast<char>(group >> 4 & 0xFF);
    } else if (count == 3) {
        // Three characters hold 18 bits: two bytes and two spare bits.
        if (group & 0x03) return std::nullopt;
        out += static_cast<char>(group >> 10 & 0xFF);
        out += static_cast<char>(group >> 2 & 0xFF);
    }
    return out;
}

Result<std::string> decoded_or(std::optional<std::string> decoded, std::string_view error_text) {
    if (!decoded) return fail(std::string(error_text));
    return std::move(*decoded);
}

}  // namespace

std::string base64_encode_standard(std::string_view bytes) {
    return encode(bytes, kStandardAlphabet, true);
}

std::string base64_encode_standard_unpadded(std::string_view bytes) {
    return encode(bytes, kStandardAlphabet, false);
}

std::string base64_encode_url_unpadded(std::string_view bytes) {
    return encode(bytes, kUrlAlphabet, false);
}

Result<std::string> base64_decode_standard(std::string_view text) {
    // With a multiple of four, stripping one "=" leaves a final group of three and stripping two
    // leaves a group of two, so the padding always fits the data. Empty text passes and decodes to
    // no bytes.
    if (text.size() % 4 != 0) return fail(std::string(kInvalidBase64));
    std::size_t padding = 0;
    if (text.ends_with("==")) {
        padding = 2;
    } else if (text.ends_with('=')) {
        padding = 1;
    }
    // Any "=" left in the data part is outside the alphabet and refused there.
    return decoded_or(decode_unpadded(text.substr(0, text.size() - padding), kStandardReverse),
                      kInvalidBase64);
}

Result<std::string> base64_decode_standard_unpadded(std::string_view text) {
    return decoded_or(decode_unpadded(text, kStandardReverse), kInvalidBase64);
}

Result<std::string> base64_decode_url_unpadded(std::string_view text) {
    return decoded_or(decode_unpadded(text, kUrlReverse), kInvalidBase64Url);
}

}  // namespace quorvel
