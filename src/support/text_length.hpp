#pragma once
// Lengths of UTF-8 text in the units that limits are stated in.
//
// Invalid UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate,
// a value above U+10FFFF, the bytes C0, C1, F5-FF) is counted as if each byte that
// does not start a complete valid sequence were one U+FFFD: one scalar, one UTF-16
// unit. Counting then resumes at the next byte, so "\xE2\x82" counts as two.

#include <cstddef>
#include <string_view>

namespace quorvel {

// The number of bytes as given (invalid bytes count one each).
std::size_t utf8_byte_length(std::string_view text);

// The number of Unicode scalar values ("characters").
std::size_t unicode_scalar_count(std::string_view text);

// The number of UTF-16 code units: two for a scalar above U+FFFF, one otherwise.
std::size_t utf16_unit_count(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace quorvel
