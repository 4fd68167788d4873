/*
 * Builds query texts for coordinates and tests whether a point lies in a coverage box. Numbers are
 * written in scientific form first, for the shortest exact digits, and then laid out again as
 * plain decimals by moving the point; form encoding is left to the shared helpers.
 */
#include "services/site_query.hpp"
#include "support/form_encoding.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel::services {

std::string plain_number_text(double value) {
    // The shortest round-trip digits in scientific form, e.g. "-1.3969998999999999e+02".
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const auto e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    std::string text;
    if (!mantissa.empty() && mantissa.front() == '-') {
        text.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    // The point sits after `point` digits of `digits`.
    const int point = exponent + 1;
    // 0.00001 is "1e-05": digits "1", point -4, so four zeros follow "0." and give 0.00001.
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        text += digits;
        // 140 is "1.4e+02": digits "14", point 3, so one zero is added.
        text.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        // 35.25 is "3.525e+01": digits "3525", point 2, so the text splits into "35" and "25".
        text += digits.substr(0, static_cast<std::size_t>(point));
        text.push_back('.');
        text += digits.substr(static_cast<std::size_t>(point));
    }
    return text;
}

std::string form_urlencode(std::string_view text) { return support::form_encoded(text); }

std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    return support::form_encoded_pairs(pairs);
}

bool CoverageBox::contains(double longitude, double latitude) const {
    return std::isfinite(longitude) && std::isfinite(latitude) && longitude >= west && longitude <= east &&
           latitude >= south && latitude <= north;
}

}  // namespace quorvel::services
