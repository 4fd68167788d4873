#pragma once
// A GQ stream reader over the fuzzer's bytes: reading past their end fails as a
// closed connection does.

#include <cstdint>
#include <cstring>

#include "stations/gq_object_stream.hpp"

namespace quorvel::fuzz {

inline stations::GqStreamReader gq_reader_over(const std::uint8_t* data, std::size_t size) {
    return stations::GqStreamReader([data, size, at = std::size_t{0}](std::uint8_t* out, std::size_t count) mutable
                                    -> Status {
        if (size - at < count) return fail("unexpected end of stream");
        std::memcpy(out, data + at, count);
        at += count;
        return {};
    });
}

}  // namespace quorvel::fuzz
