#pragma once
// JMA's tsunami files: the tsunami list and single tsunami reports, parsed as JSON.
// The caller names a file; the URL is built here from the endpoint table, so a
// name outside the grammar never reaches the network.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::services {

inline constexpr std::string_view kInvalidJmaTsunamiFilename = "Invalid JMA tsunami filename";

// "list.json", or a name ending in ".json" whose part before every trailing
// ".json" is four "_"-separated pieces: 14 digits, 14 digits, "VTSE41", 1 to 6 digits.
bool is_jma_tsunami_filename(std::string_view file);

// The URL of a named file under the main web host ("jma-www"), the name unchanged;
// fails with `kInvalidJmaTsunamiFilename`.
Result<std::string> jma_tsunami_url(std::string_view file, std::string_view www_origin);

// Fetches the file (5 s to connect, 12 s in all, no redirects, at most 2 MiB) and
// answers it parsed as one JSON value.
Result<nlohmann::json> fetch_jma_tsunami(std::string_view file);

}  // namespace quorvel::services
