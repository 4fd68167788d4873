#pragma once
// Strict Base64 (RFC 4648). The decoders accept exactly one spelling of every byte
// string: no whitespace, no characters outside the alphabet, padding only where the
// variant calls for it, and zero bits in the unused part of the last character.
// The error texts below are generic; callers map them to their own documented texts.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel {

inline constexpr std::string_view kInvalidBase64 = "Invalid Base64";
inline constexpr std::string_view kInvalidBase64Url = "Invalid Base64url";

// Standard alphabet ("+/") with "=" padding to a multiple of four characters.
std::string base64_encode_standard(std::string_view bytes);
// Standard alphabet without padding.
std::string base64_encode_standard_unpadded(std::string_view bytes);
// URL-safe alphabet ("-_") without padding (RFC 4648 section 5).
std::string base64_encode_url_unpadded(std::string_view bytes);

// Padding required and canonical: the length is a multiple of four and "=" appears
// only as the last one or two characters. Fails with kInvalidBase64.
Result<std::string> base64_decode_standard(std::string_view text);
// No "=" at all; a length of 4n+1 is refused. Fails with kInvalidBase64.
Result<std::string> base64_decode_standard_unpadded(std::string_view text);
// As the unpadded standard decoder, with the URL-safe alphabet. Fails with kInvalidBase64Url.
Result<std::string> base64_decode_url_unpadded(std::string_view text);

}  // namespace quorvel
