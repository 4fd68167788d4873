#include "stations/miniseed_payload.hpp"

#include <algorithm>
#include <array>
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

// How one Steim-2 data word unpacks, looked up by its 2-bit code and the word's
// two top bits (its sub-code). Difference i is
// `(int32)(word << left[i]) >> right`: the same shifts for every kind of word, so
// a word decodes without branching on its kind, which random data would
// mispredict on nearly every word. A word always writes seven slots; only the
// first `count` of them are differences.
struct WordLayout {
    std::int8_t count = 0;  // or one of the negative codes below
    std::uint8_t right = 0;
    std::array<std::uint32_t, 7> lift{};  // 1 << left shift: a multiply costs less than a shift by a variable
};

constexpr std::int8_t kImpossibleNibble10 = -1;
constexpr std::int8_t kImpossibleNibble11 = -2;
constexpr unsigned kMaxDifferencesPerWord = 7;

// `count` differences of `bits` bits each, the first in the highest bits. Read as
// a little-endian word, the bytes of a word run the other way, so the 8-bit
// differences (whose order follows the bytes) start in the lowest bits.
constexpr WordLayout packed(int count, unsigned bits, bool lowest_first = false) {
    WordLayout layout;
    layout.count = static_cast<std::int8_t>(count);
    layout.right = static_cast<std::uint8_t>(32 - bits);
    for (int i = 0; i < count; ++i) {
        const unsigned position = lowest_first ? static_cast<unsigned>(i) : static_cast<unsigned>(count - 1 - i);
        layout.lift[static_cast<std::size_t>(i)] = std::uint32_t{1} << (32 - bits - position * bits);
    }
    return layout;
}

constexpr WordLayout impossible(std::int8_t code) {
    WordLayout layout;
    layout.count = code;
    return layout;
}

template <WordOrder order>
constexpr std::array<WordLayout, 16> make_word_layouts() {
    constexpr bool little = order == WordOrder::little_endian;
    std::array<WordLayout, 16> table{};
    for (unsigned top = 0; top < 4; ++top) {
        table[0b0000 | top] = WordLayout{};
        table[0b0100 | top] = packed(4, 8, little);
    }
    table[0b1000] = impossible(kImpossibleNibble10);
    table[0b1001] = packed(1, 30);
    table[0b1010] = packed(2, 15);
    table[0b1011] = packed(3, 10);
    table[0b1100] = packed(5, 6);
    table[0b1101] = packed(6, 5);
    table[0b1110] = packed(7, 4);
    table[0b1111] = impossible(kImpossibleNibble11);
    return table;
}

template <WordOrder order>
constexpr auto kWordLayouts = make_word_layouts<order>();

// A Steim-1 word holds four, two or one difference: few enough kinds that
// branching on them predicts well.
template <WordOrder order>
std::size_t steim1_word(unsigned code, const std::uint8_t* p, std::int32_t* out) {
    switch (code) {
        case 0:
            return 0;
        case 1:
            for (int i = 0; i < 4; ++i) out[i] = static_cast<std::int8_t>(p[i]);
            return 4;
        case 2:
            out[0] = static_cast<std::int16_t>(read_u16(p, order));
            out[1] = static_cast<std::int16_t>(read_u16(p + 2, order));
            return 2;
        default:
            out[0] = static_cast<std::int32_t>(read_u32(p, order));
            return 1;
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
    // One frame's differences at a time: decoding the words, then integrating them.
    std::int32_t differences[kSteimMaxSamplesPerFrame + kMaxDifferencesPerWord];
    const auto& layouts = kWordLayouts<order>;
    for (std::size_t frame = 0; frame < frames && decoded < count; ++frame) {
        const std::uint8_t* base = payload.data() + frame * kSteimFrameBytes;
        const std::uint32_t codes = read_u32<order>(base);
        std::size_t first_word = 1;
        if (frame == 0) first_word = 3;  // words 1 and 2 hold the integration constants
        std::size_t held = 0;
        for (std::size_t w = first_word; w < kSteimWordsPerFrame && decoded + held < count; ++w) {
            const unsigned code = (codes >> (30 - 2 * w)) & 3u;
            const std::uint8_t* p = base + 4 * w;
            std::int32_t* out = differences + held;
            if constexpr (!steim2) {
                held += steim1_word<order>(code, p, out);
                continue;
            }
            const std::uint32_t word = read_u32<order>(p);
            const WordLayout& layout = layouts[(code << 2) | (word >> 30)];
            if (layout.count < 0) [[unlikely]] {
                if (layout.count == kImpossibleNibble10) return fail("Steim-2 word with nibble 10 and dnib 00");
                return fail("Steim-2 word with nibble 11 and dnib 11");
            }
#pragma GCC unroll 7
            for (unsigned i = 0; i < kMaxDifferencesPerWord; ++i)
                out[i] = static_cast<std::int32_t>(word * layout.lift[i]) >> layout.right;
            held += static_cast<std::size_t>(layout.count);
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
