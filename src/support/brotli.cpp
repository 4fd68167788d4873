/*
 * Compresses in one call into a buffer of the worst-case size, and decompresses in a loop through
 * a fixed 64 KiB chunk. The decompressor hands over its whole input at the start, and the decoder
 * advances the input pointer and count itself between rounds. Each round's output is measured
 * against the limit, and then the decoder's state decides between finishing, going round again and
 * failing.
 */
#include "support/brotli.hpp"

#include <memory>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace quorvel {

Result<std::string> brotli_compress(std::span<const std::uint8_t> input, int quality) {
    std::string output(BrotliEncoderMaxCompressedSize(input.size()), '\0');
    // The bound is 0 only when the size calculation overflows; an empty input still gets a nonzero
    // bound.
    if (output.empty()) return fail("input too large for a Brotli stream");
    std::size_t size = output.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                               reinterpret_cast<std::uint8_t*>(output.data()))) {
        return fail("Brotli compression failed");
    }
    output.resize(size);
    return output;
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> input, std::size_t max_output) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return fail("cannot create a Brotli decoder");

    std::string output;
    const std::uint8_t* next_in = input.data();
    std::size_t available_in = input.size();
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        auto state =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        std::size_t produced = sizeof chunk - available_out;
        // Checked before the append, so the result never grows past the limit and a tiny stream
        // that expands enormously is stopped early.
        if (output.size() + produced > max_output) return fail("Brotli stream larger than allowed");
        output.append(reinterpret_cast<const char*>(chunk), produced);
        switch (state) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The decoder stops at the end of its stream and leaves whatever follows counted
                // here.
                if (available_in != 0) return fail("bytes after the end of the Brotli stream");
                return output;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // No further input exists, so a request for more means the stream's end is
                // missing.
                return fail("truncated Brotli stream");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return fail(std::string("invalid Brotli stream: ") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

}  // namespace quorvel
