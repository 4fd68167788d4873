#pragma once
// Socket `data` messages: the envelope check, the transport encoding (UTF-8 text
// or Base64), the compression (one gzip member, or a zip archive of one entry,
// read from memory) and the text check, giving a `DmdataReport`
// {id, classification, head, xmlReport, format, body}. Pure: no state, no I/O.
// Every failure is one code: "invalid_body", "invalid_encoding",
// "unsupported_compression", "invalid_compression", "ambiguous_zip",
// "oversized_body", "invalid_text" (the first failing step decides).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::dmdata {

inline constexpr std::size_t kMaxDataBodyBytes = 25'165'824;
inline constexpr std::size_t kMaxDecodedBodyBytes = 16'777'216;

Result<nlohmann::json> decode_dmdata_data_message(nlohmann::json message);

// The first gzip member, read through the decoded-size limit plus one byte.
Result<std::string> gunzip_telegram_body(std::string_view bytes);
// The only entry of a zip archive held in memory.
Result<std::string> unzip_single_entry(std::string_view bytes);

}  // namespace quorvel::dmdata
