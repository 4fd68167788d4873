#pragma once

#include <string_view>

namespace quorvel {

// The standard reason phrase of an HTTP status ("Not Found"); empty when the code has none.
std::string_view http_reason_phrase(long status);

}  // namespace quorvel
