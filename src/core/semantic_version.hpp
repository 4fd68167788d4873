#pragma once
// Version texts of the form "MAJOR.MINOR.PATCH[-PRE][+BUILD]".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvel::app {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // "beta.1" -> {"beta", "1"}
    std::string build;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (no leading zeros, no empty identifiers).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace quorvel::app
