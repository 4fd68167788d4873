/*
 * Converts number text through strtod_l with one cached C locale.
 */
#include "platform/c_number.hpp"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace quorvel::platform {

double c_locale_strtod(std::string_view text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // A string_view need not be null-terminated, but strtod_l requires it.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace quorvel::platform
