// Any text as the version-control endpoint's answer and the versions it is
// judged against: the first line is the running version, the second the
// version the user agreed to, the rest the policy body. The reader and the
// offer check answer a value or an error text, never a fault; precedence is an
// order (a version equals itself, and swapping the sides turns the sign).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/semantic_version.hpp"
#include "desktop/update_policy.hpp"

namespace {

using quorvel::app::parse_semantic_version;
using quorvel::desktop::compare_precedence;
using quorvel::desktop::normalize_prerelease_version;

std::string_view take_line(std::string_view& text) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

void check_order(std::string_view a_text, std::string_view b_text) {
    auto a = parse_semantic_version(normalize_prerelease_version(a_text));
    auto b = parse_semantic_version(normalize_prerelease_version(b_text));
    if (!a && a.error().empty()) std::abort();
    if (!b && b.error().empty()) std::abort();
    if (!a || !b) return;
    if (compare_precedence(*a, *a) != 0 || compare_precedence(*b, *b) != 0) std::abort();
    if (compare_precedence(*a, *b) != -compare_precedence(*b, *a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string running(take_line(text));
    const std::string_view expected = take_line(text);
    check_order(running, expected);

    auto policy = quorvel::desktop::read_update_policy(text);
    if (!policy) {
        if (policy.error().empty()) std::abort();
        return 0;
    }
    check_order(running, policy->latest_version);
    for (std::string_view agreed : {expected, std::string_view(policy->latest_version)}) {
        auto offered = quorvel::desktop::check_update_offer(running, *policy, agreed);
        if (!offered && offered.error().empty()) std::abort();
        // An accepted offer is the agreed version and names its installer.
        if (offered && (agreed != policy->latest_version || !policy->update_url || !policy->update_sha256))
            std::abort();
    }
    return 0;
}
