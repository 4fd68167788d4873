#pragma once

#include <string_view>

namespace quorvel::platform {

// strtod in the C locale, whatever the process locale: the correctly rounded
// value of a decimal number text, infinity or zero beyond the double range.
double c_locale_strtod(std::string_view text);

}  // namespace quorvel::platform
