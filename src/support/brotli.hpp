#pragma once
// Brotli streams (RFC 7932): the front-end files carried in the executable are
// compressed at build time and decompressed per request.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "support/result.hpp"

namespace quorvel {

// Compresses `input` as one Brotli stream at the given quality (0-11).
Result<std::string> brotli_compress(std::span<const std::uint8_t> input, int quality = 11);

// Decompresses one whole Brotli stream. More than `max_output` bytes, trailing
// bytes after the stream or a truncated stream are errors.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> input,
                                      std::size_t max_output = std::size_t{512} << 20);

}  // namespace quorvel
