#pragma once
// The data payload of a miniSEED record: 16- and 32-bit integers, 32- and 64-bit
// IEEE floats and Steim-1/Steim-2 compression. Steim frames are decoded the way
// the reference library of version 2 decodes them: the first difference is
// replaced by the forward integration constant, and a last sample that differs
// from the reverse integration constant is accepted (that constant is only a
// check the reference library warns about). A sample count that the payload
// cannot supply is an error, never a read past the payload.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvel::stations {

enum class WordOrder { big_endian, little_endian };

enum class MiniseedEncoding : int {
    int16 = 1,
    int32 = 3,
    float32 = 4,
    float64 = 5,
    steim1 = 10,
    steim2 = 11,
};

bool is_supported_miniseed_encoding(int encoding);

// The error text describes the fault without a prefix. `encoding` must be supported.
Result<std::vector<double>> decode_miniseed_payload(std::span<const std::uint8_t> payload,
                                                    MiniseedEncoding encoding, WordOrder order,
                                                    std::size_t sample_count);

}  // namespace quorvel::stations
