#include "stations/miniseed_payload.hpp"

#include <array>
#include <bit>
#include <cstring>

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

// The differences one 32-bit data word holds, by its 2-bit code (and, for
// Steim-2, the two top bits of the word).
struct WordDifferences {
    std::array<std::int32_t, 7> values{};
    std::size_t count = 0;
};

Result<WordDifferences> steim1_word(unsigned code, const std::uint8_t* p, WordOrder order) {
    WordDifferences out;
    switch (code) {
        case 1:
            out.count = 4;
            for (std::size_t i = 0; i < 4; ++i) out.values[i] = static_cast<std::int8_t>(p[i]);
            break;
        case 2: {
            out.count = 2;
            const std::uint8_t* first = p;
            const std::uint8_t* second = p + 2;
            out.values[0] = static_cast<std::int16_t>(read_u16(first, order));
            out.values[1] = static_cast<std::int16_t>(read_u16(second, order));
            break;
        }
        case 3:
            out.count = 1;
            out.values[0] = static_cast<std::int32_t>(read_u32(p, order));
            break;
        default:
            break;
    }
    return out;
}

Result<WordDifferences> steim2_word(unsigned code, const std::uint8_t* p, WordOrder order) {
    WordDifferences out;
    if (code == 0) return out;
    if (code == 1) {
        out.count = 4;
        for (std::size_t i = 0; i < 4; ++i) out.values[i] = static_cast<std::int8_t>(p[i]);
        return out;
    }
    const std::uint32_t word = read_u32(p, order);
    const unsigned dnib = word >> 30;
    unsigned bits = 0;
    if (code == 2) {
        if (dnib == 0) return fail("Steim-2 word with nibble 10 and dnib 00");
        constexpr std::array<unsigned, 4> kCounts{0, 1, 2, 3};
        constexpr std::array<unsigned, 4> kBits{0, 30, 15, 10};
        out.count = kCounts[dnib];
        bits = kBits[dnib];
    } else {
        if (dnib == 3) return fail("Steim-2 word with nibble 11 and dnib 11");
        constexpr std::array<unsigned, 3> kCounts{5, 6, 7};
        constexpr std::array<unsigned, 3> kBits{6, 5, 4};
        out.count = kCounts[dnib];
        bits = kBits[dnib];
    }
    for (std::size_t i = 0; i < out.count; ++i) {
        const unsigned shift = static_cast<unsigned>(out.count - 1 - i) * bits;
        out.values[i] = sign_extend(word >> shift, bits);
    }
    return out;
}

Result<std::vector<double>> decode_steim(std::span<const std::uint8_t> payload, bool steim2, WordOrder order,
                                         std::size_t count) {
    const std::size_t frames = payload.size() / kSteimFrameBytes;
    if (count > frames * kSteimMaxSamplesPerFrame)
        return fail(short_count_text(frames * kSteimMaxSamplesPerFrame, count));
    std::vector<double> samples;
    samples.reserve(count);
    std::int32_t forward_constant = 0;
    std::int32_t previous = 0;
    for (std::size_t frame = 0; frame < frames && samples.size() < count; ++frame) {
        const std::uint8_t* base = payload.data() + frame * kSteimFrameBytes;
        const std::uint32_t codes = read_u32(base, order);
        std::size_t first_word = 1;
        if (frame == 0) {
            forward_constant = static_cast<std::int32_t>(read_u32(base + 4, order));
            first_word = 3;  // words 1 and 2 hold the integration constants
        }
        for (std::size_t w = first_word; w < kSteimWordsPerFrame && samples.size() < count; ++w) {
            const unsigned code = (codes >> (30 - 2 * w)) & 3u;
            auto differences = steim2 ? steim2_word(code, base + 4 * w, order)
                                      : steim1_word(code, base + 4 * w, order);
            if (!differences) return std::move(differences).take_error();
            for (std::size_t i = 0; i < differences->count && samples.size() < count; ++i) {
                // Wrapping addition, as the 32-bit integrators of recorders do.
                previous = samples.empty() ? forward_constant
                                           : static_cast<std::int32_t>(static_cast<std::uint32_t>(previous) +
                                                                       static_cast<std::uint32_t>(differences->values[i]));
                samples.push_back(previous);
            }
        }
    }
    if (samples.size() != count) return fail(short_count_text(samples.size(), count));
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
            return decode_steim(payload, false, order, sample_count);
        case MiniseedEncoding::steim2:
            return decode_steim(payload, true, order, sample_count);
        default:
            return decode_fixed(payload, encoding, order, sample_count);
    }
}

}  // namespace quorvel::stations
