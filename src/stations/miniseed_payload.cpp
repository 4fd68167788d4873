#include "stations/miniseed_payload.hpp"

#include <algorithm>
#include <bit>

namespace quorvel::stations {

namespace {

constexpr std::size_t kSteimFrameBytes = 64;
constexpr std::size_t kSteimWordsPerFrame = 16;
// At most seven differences fit one 32-bit word (Steim-2, 7 x 4 bits).
constexpr std::size_t kSteimMaxSamplesPerFrame = (kSteimWordsPerFrame - 1) * 7;

std::uint32_t read_u32(const std::uint8_t* p, WordOrder order) {
    if (order == WordOrder::big_endian)
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
               std::uint32_t{p[3]};
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
           std::uint32_t{p[0]};
}

template <WordOrder order>
std::uint32_t read_u32(const std::uint8_t* p) {
    return read_u32(p, order);
}

std::uint16_t read_u16(const std::uint8_t* p, WordOrder order) {
    if (order == WordOrder::big_endian) return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    return static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

std::uint64_t read_u64(const std::uint8_t* p, WordOrder order) {
    const std::uint64_t first = read_u32(p, order);
    const std::uint64_t second = read_u32(p + 4, order);
    return order == WordOrder::big_endian ? (first << 32) | second : (second << 32) | first;
}

// Sign-extends the `bits` low bits of `value`.
std::int32_t sign_extend(std::uint32_t value, unsigned bits) {
    const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>(((value & mask) ^ sign) - sign);
}

std::string short_count_text(std::size_t decoded, std::size_t expected) {
    return "only " + std::to_string(decoded) + " of " + std::to_string(expected) +
           " samples in the payload";
}

Result<std::vector<double>> decode_fixed(std::span<const std::uint8_t> payload, MiniseedEncoding encoding,
                                         WordOrder order, std::size_t count) {
    const std::size_t width = encoding == MiniseedEncoding::int16                                  ? 2
                              : encoding == MiniseedEncoding::float64                              ? 8
                                                                                                   : 4;
    if (count > payload.size() / width) return fail(short_count_text(payload.size() / width, count));
    std::vector<double> samples(count);
    const std::uint8_t* p = payload.data();
    for (std::size_t i = 0; i < count; ++i, p += width) {
        switch (encoding) {
            case MiniseedEncoding::int16:
                samples[i] = static_cast<std::int16_t>(read_u16(p, order));
                break;
            case MiniseedEncoding::int32:
                samples[i] = static_cast<std::int32_t>(read_u32(p, order));
                break;
            case MiniseedEncoding::float32:
                samples[i] = std::bit_cast<float>(read_u32(p, order));
                break;
            default:
                samples[i] = std::bit_cast<double>(read_u64(p, order));
                break;
        }
    }
    return samples;
}

constexpr int kImpossibleNibble10 = -1;
constexpr int kImpossibleNibble11 = -2;

// The `count` differences of `bits` bits each in the low bits of a Steim-2 word, first difference highest.
template <int count, unsigned bits>
int unpack(std::uint32_t word, std::int32_t* out) {
    for (int i = 0; i < count; ++i) out[i] = sign_extend(word >> (static_cast<unsigned>(count - 1 - i) * bits), bits);
    return count;
}

// Writes the differences one 32-bit data word holds, by its 2-bit code (and, for
// Steim-2, the two top bits of the word), and gives their count, or one of the
// negative codes above.
template <bool steim2, WordOrder order>
int steim_word(unsigned code, const std::uint8_t* p, std::int32_t* out) {
    switch (code) {
        case 0:
            return 0;
        case 1:
            for (int i = 0; i < 4; ++i) out[i] = static_cast<std::int8_t>(p[i]);
            return 4;
        default:
            break;
    }
    if constexpr (!steim2) {
        if (code == 2) {
            out[0] = static_cast<std::int16_t>(read_u16(p, order));
            out[1] = static_cast<std::int16_t>(read_u16(p + 2, order));
            return 2;
        }
        out[0] = static_cast<std::int32_t>(read_u32(p, order));
        return 1;
    }
    const std::uint32_t word = read_u32(p, order);
    switch ((code << 2) | (word >> 30)) {
        case 0b1001: return unpack<1, 30>(word, out);
        case 0b1010: return unpack<2, 15>(word, out);
        case 0b1011: return unpack<3, 10>(word, out);
        case 0b1100: return unpack<5, 6>(word, out);
        case 0b1101: return unpack<6, 5>(word, out);
        case 0b1110: return unpack<7, 4>(word, out);
        case 0b1000: return kImpossibleNibble10;
        default: return kImpossibleNibble11;
    }
}

template <bool steim2, WordOrder order>
Result<std::vector<double>> decode_steim(std::span<const std::uint8_t> payload, std::size_t count) {
    const std::size_t frames = payload.size() / kSteimFrameBytes;
    if (count > frames * kSteimMaxSamplesPerFrame)
        return fail(short_count_text(frames * kSteimMaxSamplesPerFrame, count));
    std::vector<double> samples(count);
    std::size_t decoded = 0;
    std::uint32_t previous = 0;
    // One frame's differences at a time: decoding the words branches a lot, integrating them does not.
    std::int32_t differences[kSteimMaxSamplesPerFrame + 7];
    for (std::size_t frame = 0; frame < frames && decoded < count; ++frame) {
        const std::uint8_t* base = payload.data() + frame * kSteimFrameBytes;
        const std::uint32_t codes = read_u32<order>(base);
        std::size_t first_word = 1;
        if (frame == 0) first_word = 3;  // words 1 and 2 hold the integration constants
        std::size_t held = 0;
        for (std::size_t w = first_word; w < kSteimWordsPerFrame && decoded + held < count; ++w) {
            const unsigned code = (codes >> (30 - 2 * w)) & 3u;
            const int in_word = steim_word<steim2, order>(code, base + 4 * w, differences + held);
            if (in_word == kImpossibleNibble10) return fail("Steim-2 word with nibble 10 and dnib 00");
            if (in_word == kImpossibleNibble11) return fail("Steim-2 word with nibble 11 and dnib 11");
            held += static_cast<std::size_t>(in_word);
        }
        held = std::min(held, count - decoded);
        if (held == 0) continue;
        // The first difference gives way to the forward integration constant.
        if (decoded == 0)
            previous = read_u32<order>(payload.data() + 4) - static_cast<std::uint32_t>(differences[0]);
        double* out = samples.data() + decoded;
        for (std::size_t i = 0; i < held; ++i) {
            previous += static_cast<std::uint32_t>(differences[i]);  // wrapping, as 32-bit integrators do
            out[i] = static_cast<std::int32_t>(previous);
        }
        decoded += held;
    }
    if (decoded != count) return fail(short_count_text(decoded, count));
    return samples;
}

}  // namespace

bool is_supported_miniseed_encoding(int encoding) {
    return encoding == 1 || encoding == 3 || encoding == 4 || encoding == 5 || encoding == 10 || encoding == 11;
}

Result<std::vector<double>> decode_miniseed_payload(std::span<const std::uint8_t> payload,
                                                    MiniseedEncoding encoding, WordOrder order,
                                                    std::size_t sample_count) {
    switch (encoding) {
        case MiniseedEncoding::steim1:
            return order == WordOrder::big_endian
                       ? decode_steim<false, WordOrder::big_endian>(payload, sample_count)
                       : decode_steim<false, WordOrder::little_endian>(payload, sample_count);
        case MiniseedEncoding::steim2:
            return order == WordOrder::big_endian
                       ? decode_steim<true, WordOrder::big_endian>(payload, sample_count)
                       : decode_steim<true, WordOrder::little_endian>(payload, sample_count);
        default:
            return decode_fixed(payload, encoding, order, sample_count);
    }
}

}  // namespace quorvel::stations
