#pragma once

#include <string_view>

#include "hypocentre/srev_runtime.hpp"

// Short spellings of the script's values for the tests.
namespace quorvel::hypocentre::test_values {

inline SrevValue num(double x) { return SrevValue::number(x); }
inline SrevValue text(std::string_view t) { return SrevValue::literal(t); }
inline SrevValue truth(bool b) { return SrevValue::boolean(b); }

}  // namespace quorvel::hypocentre::test_values
