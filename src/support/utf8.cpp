/*
 * Validates UTF-8 one sequence at a time; the checker and the repairer both step through the text
 * with utf8_sequence_length. A non-zero length moves them past a good sequence, while zero marks
 * an ill-formed one.
 */
#include "support/utf8.hpp"

namespace quorvel {

std::size_t utf8_sequence_length(std::string_view text, std::size_t at, std::size_t& ill_formed) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    ill_formed = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The second byte's range depends on the lead; later ones are plain continuations.
    unsigned char low = 0x80;
    // Narrowing the second byte rejects overlong forms (after E0 and F0), surrogates (after ED)
    // and values past U+10FFFF (after F4) without decoding the scalar.
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return 0;
        const unsigned char next = byte(at + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return 0;
        // Counts the bytes accepted so far: F0 9F 98 41 fails at the fourth byte with 3 here, so
        // 41 is read afresh as a character.
        ill_formed = i + 1;
    }
    return length;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t ill_formed = 0;
        const std::size_t length = utf8_sequence_length(text, at, ill_formed);
        if (length == 0) return at;
        at += length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t ill_formed = 1;
        const std::size_t length = utf8_sequence_length(bytes, at, ill_formed);
        if (length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            text.append("\xEF\xBF\xBD");
            // At least 1, so the loop always advances.
            at += ill_formed;
        }
    }
    return text;
}

}  // namespace quorvel
