/*
 * Takes a version text apart from its right end inwards: the build part after the first '+' is
 * checked and cut off, then the pre-release part after the first '-', and what is left has to be
 * three numbers with dots between them. The first part that fails ends the parse with its error,
 * so a caller gets a complete version or none.
 */
#include "core/semantic_version.hpp"

#include <charconv>

#include "support/digits.hpp"

namespace quorvel::app {
namespace {

bool is_numeric(std::string_view text) { return support::is_digit_run(text); }

// "0" passes and "01" does not. from_chars reports a value above the 64-bit range as an error, so
// a number too large is refused instead of wrapping.
Result<std::uint64_t> read_number(std::string_view text) {
    if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) return fail("invalid version number");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return fail("invalid version number");
    return value;
}

Result<std::vector<std::string>> read_identifiers(std::string_view text, bool numeric_leading_zero_refused) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                                std::string_view::npos) {
            return fail("invalid version identifier");
        }
        // Applies to pre-release identifiers: "rc.01" is refused, while "rc.0" and "rc.01a" pass.
        // Build identifiers may keep their leading zeros.
        if (numeric_leading_zero_refused && is_numeric(part) && part.size() > 1 && part.front() == '0') {
            return fail("invalid version identifier");
        }
        identifiers.emplace_back(part);
        if (dot == std::string_view::npos) return identifiers;
        // After a trailing dot `start` equals the text's size, so the next part is empty and is
        // refused.
        start = dot + 1;
    }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = read_identifiers(text.substr(plus + 1), false);
        if (!build) return std::move(build).take_error();
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    // The build part has to be gone by now, since it may contain '-' itself: "1.0.0+a-b" has no
    // pre-release.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = read_identifiers(text.substr(dash + 1), true);
        if (!pre) return std::move(pre).take_error();
        version.pre_release = std::move(pre).value();
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid version: expected MAJOR.MINOR.PATCH");
        auto number = read_number(text.substr(0, dot));
        if (!number) return std::move(number).take_error();
        *parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

}  // namespace quorvel::app
