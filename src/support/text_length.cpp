#include "support/text_length.hpp"

#include <cstdint>

namespace quorvel {
namespace {

struct Decoded {
    std::size_t length;  // bytes taken; 0 when the sequence at the start is invalid
    std::uint32_t scalar;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the one sequence at the start of `text` (not empty), following the
// well-formed byte sequences of Unicode (no overlongs, no surrogates, at most U+10FFFF).
Decoded decode_first(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, lead};

    std::size_t length = 0;
    std::uint32_t scalar = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) return {0, 0};
        scalar = scalar << 6 | (byte & 0x3F);
    }
    const bool surrogate = scalar >= 0xD800 && scalar <= 0xDFFF;
    if (scalar < minimum || surrogate || scalar > 0x10FFFF) return {0, 0};
    return {length, scalar};
}

// Calls `visit(scalar)` for each scalar, with U+FFFD for each invalid byte; stops
// early when `visit` answers false.
template <class Visit>
void for_each_scalar(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const Decoded decoded = decode_first(text);
        if (decoded.length == 0) {
            if (!visit(std::uint32_t{0xFFFD}, false)) return;
            text.remove_prefix(1);
        } else {
            if (!visit(decoded.scalar, true)) return;
            text.remove_prefix(decoded.length);
        }
    }
}

}  // namespace

std::size_t utf8_byte_length(std::string_view text) { return text.size(); }

std::size_t unicode_scalar_count(std::string_view text) {
    std::size_t count = 0;
    for_each_scalar(text, [&](std::uint32_t, bool) { return ++count, true; });
    return count;
}

std::size_t utf16_unit_count(std::string_view text) {
    std::size_t count = 0;
    for_each_scalar(text, [&](std::uint32_t scalar, bool) {
        count += scalar > 0xFFFF ? 2 : 1;
        return true;
    });
    return count;
}

bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    for_each_scalar(text, [&](std::uint32_t, bool well_formed) { return valid = well_formed; });
    return valid;
}

}  // namespace quorvel
