#pragma once
// Byte arrays in command payloads. A page hands a file's bytes as a JSON array
// of integers; a full replay is tens of millions of them, and one JSON node per
// byte would need about sixteen times the file's size. The command entry points
// parse payloads with `parse_strict_compact`, which keeps every array of two or
// more integers 0..255 as one binary value (a byte vector). The dispatcher turns
// them back into arrays with `expand_byte_arrays` for every command that does not
// read byte arrays itself, so no other reader ever sees a binary value.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace quorvel::json_read {

// `parse_strict` with the byte arrays kept compact.
Result<nlohmann::json> parse_strict_compact(std::string_view text, std::size_t max_depth = 128);

// Every binary value inside `value` becomes an array of integers again.
void expand_byte_arrays(nlohmann::json& value);

}  // namespace quorvel::json_read
