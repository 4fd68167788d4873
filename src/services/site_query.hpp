#pragma once
// The query texts of the site-amplification services: numbers in plain decimals
// and application/x-www-form-urlencoded pairs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::services {

// The shortest decimal digits that read back to the same 64-bit float, written
// without an exponent and without a fraction when the value is whole: 140, 35.25,
// -0.00001, 139.69998999999999. Only for finite values.
std::string plain_number_text(double value);

// Form encoding: a space as "+", A-Z a-z 0-9 "*" "-" "." "_" bare, every other
// byte as %XX (upper-case hex); pairs joined by "&" in the order given.
std::string form_urlencode(std::string_view text);
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// A coverage box; `contains` is true when both coordinates are finite and inside,
// bounds included.
struct CoverageBox {
    double west;
    double east;
    double south;
    double north;
    bool contains(double longitude, double latitude) const;
};

}  // namespace quorvel::services
