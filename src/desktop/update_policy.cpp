/*
 * Turns the version-control answer into an UpdatePolicy and decides whether its version may
 * replace the running one. The body is parsed first. The check then brings both versions to one
 * pre-release spelling, parses them and ranks them. Nothing is kept between calls, and a refusal
 * travels back as the text of a failed result.
 */
#include "desktop/update_policy.hpp"

#include "support/ascii_case.hpp"
#include "support/json_read.hpp"
#include "support/digits.hpp"

namespace quorvel::desktop {
namespace {

using support::lower_ascii;

// Digit runs compare as text, so no integer can overflow. "9" against "10" is settled by length,
// and "10" against "12" by its characters.
int compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = support::is_digit_run(a);
    const bool b_numeric = support::is_digit_run(b);
    if (a_numeric && b_numeric) {
        // No leading zeros: the longer number is the larger one, whatever its size.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // A numeric identifier ranks below one with letters, so "1" comes before "alpha".
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The running version as precedence sees it.
Result<app::SemanticVersion> running_semantic_version(const std::string& running) {
    auto normalized = app::parse_semantic_version(normalize_prerelease_version(running));
    // The original spelling gets a second try. "1.0.0-beta02" becomes "beta.02", whose leading
    // zero SemVer forbids, while "beta02" itself is a legal identifier.
    if (normalized) return normalized;
    auto as_is = app::parse_semantic_version(running);
    if (as_is) return as_is;
    return fail("invalid application version " + running);
}

}  // namespace

Result<UpdatePolicy> read_update_policy(std::string_view body) {
    auto parsed = json_read::parse_strict(body, json_read::kDefaultMaxDepth);
    if (!parsed) return std::move(parsed).take_error();
    const auto& value = *parsed;
    if (value.is_array() && value.size() < 3)
        return fail("invalid length " + std::to_string(value.size()) + ", expected struct UpdatePolicy with 3 elements");
    json_read::RecordReader record(value, "UpdatePolicy", {"latestVersion", "updateUrl", "updateSha256"});
    UpdatePolicy policy;
    policy.latest_version = record.required<std::string>("latestVersion");
    policy.update_url = record.optional<std::string>("updateUrl");
    policy.update_sha256 = record.optional<std::string>("updateSha256");
    // A failed read shows up only here, so the policy must not be used before this test.
    if (record.failed()) return fail(record.error());
    return policy;
}

std::string normalize_prerelease_version(std::string_view version) {
    auto dash = version.find('-');
    if (dash == std::string_view::npos) return std::string(version);
    std::string_view base = version.substr(0, dash);
    std::string tail = lower_ascii(version.substr(dash + 1));
    for (std::string_view tag : {"alpha", "beta", "rc"}) {
        if (!tail.starts_with(tag)) continue;
        std::string_view rest = std::string_view(tail).substr(tag.size());
        // "beta2" and "beta.2" both leave "2" here and end up in the same form.
        if (rest.starts_with('.')) rest.remove_prefix(1);
        if (support::is_digit_run(rest)) return std::string(base) + "-" + std::string(tag) + "." + std::string(rest);
        break;
    }
    return std::string(version);
}

int compare_precedence(const app::SemanticVersion& a, const app::SemanticVersion& b) {
    if (int order = three_way(a.major, b.major)) return order;
    if (int order = three_way(a.minor, b.minor)) return order;
    if (int order = three_way(a.patch, b.patch)) return order;
    // A release ranks above its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    // The first differing identifier decides. "beta.2" against "beta.10" ties on "beta", then 2
    // ranks below 10.
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i])) return order;
    }
    // With all shared identifiers equal the shorter list ranks lower, so "beta" comes before
    // "beta.1".
    return three_way(a.pre_release.size(), b.pre_release.size());
}

Status check_update_offer(const std::string& running_version, const UpdatePolicy& policy,
                          std::string_view expected_version) {
    // This compares raw text before any normalizing, so "1.0.13-beta2" does not match
    // "1.0.13-beta.2".
    if (policy.latest_version != expected_version) return fail("版本信息已变化，请重新检查更新");
    auto current = running_semantic_version(running_version);
    if (!current) return std::move(current).take_error();
    auto offered = app::parse_semantic_version(normalize_prerelease_version(policy.latest_version));
    if (!offered) return fail("更新版本格式无效");
    // Equality is refused too, and a running 1.0.13 refuses 1.0.13-beta.2 because a release
    // outranks its pre-releases.
    if (compare_precedence(*current, *offered) >= 0) return fail("只能安装比当前版本新的更新");
    if (!policy.update_url) return fail("新版本尚未提供安装包，请稍后重试");
    if (!policy.update_sha256) return fail("新版本缺少 SHA-256 校验值，无法安装");
    return {};
}

}  // namespace quorvel::desktop
