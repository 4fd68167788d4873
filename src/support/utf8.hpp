#pragma once
// Checking and repairing UTF-8 from outside: Unicode's table of well-formed byte
// sequences (no overlong forms, no surrogates, nothing past U+10FFFF). Repair
// replaces each maximal ill-formed subpart with one U+FFFD, as browsers do, so
// "\xE2\x82" becomes one U+FFFD and "\xED\xA0\x80" three.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The length of the well-formed sequence starting at `at` (< text.size()), or 0
// with `ill_formed` set to the length of the maximal ill-formed subpart there
// (at least 1).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at, std::size_t& ill_formed);

// The byte offset of the first ill-formed sequence, or none for valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvel
