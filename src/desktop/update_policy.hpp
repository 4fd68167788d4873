#pragma once
// What the maker's version-control endpoint offers, and whether that offer may
// be installed over the running version. Pure text handling: no network, no files.

#include <optional>
#include <string>
#include <string_view>

#include "core/semantic_version.hpp"
#include "support/result.hpp"

namespace quorvel::desktop {

// The version-control endpoint's answer (other fields are skipped).
struct UpdatePolicy {
    std::string latest_version;
    std::optional<std::string> update_url;
    std::optional<std::string> update_sha256;
};

// Strict JSON (a key given twice is refused, depth 128); an object, or an array
// of the three fields in this order.
Result<UpdatePolicy> read_update_policy(std::string_view body);

// "1.0.13-Beta2" -> "1.0.13-beta.2"; anything it does not recognise stays as given.
std::string normalize_prerelease_version(std::string_view version);

// Semantic Versioning 2.0.0 precedence (build metadata ignored): <0, 0 or >0.
int compare_precedence(const app::SemanticVersion& a, const app::SemanticVersion& b);

// The policy still offers exactly `expected_version`, it is newer than the
// running version, and it names an installer and its SHA-256.
Status check_update_offer(const std::string& running_version, const UpdatePolicy& policy,
                          std::string_view expected_version);

}  // namespace quorvel::desktop
