#pragma once
// Decimal numbers in outside text, read the same way whatever the process
// locale (GTK sets one): no hexadecimal forms, no white space, no thousands
// separators.

#include <optional>
#include <string_view>

namespace quorvel::support {

// True when the whole of `text` is a plain decimal number: an optional sign,
// digits with an optional fraction (at least one digit in all, so "5.", ".5"
// and "5.5" are numbers and "." is not), then an optional exponent ("e" or "E",
// an optional sign, at least one digit).
bool is_plain_decimal(std::string_view text);

// A plain decimal number, or one of the words "inf", "infinity" and "nan" in
// any case with an optional sign, as a double. A value beyond the double range
// reads as an infinity of its sign; one too small to hold reads as zero.
std::optional<double> read_decimal(std::string_view text);

}  // namespace quorvel::support
