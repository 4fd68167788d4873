/*
 * Converts a set of named registry values between a JSON file on disk and an in-memory map, and
 * translates their raw bytes to and from text and numbers. Reading checks size and JSON shape,
 * then turns each entry's type name and hex data into a typed byte string; writing runs the same
 * type table and hex coding backwards. The bytes are not interpreted on that path: a caller passes
 * a loaded value to the text or DWORD reader, and builds one with the matching encoder. The
 * functions share no mutable state.
 */
#include "platform/internet_settings.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_replace.hpp"
#include "support/json_read.hpp"
#include "support/digits.hpp"

namespace quorvel::platform {
namespace {

// Used in both directions, so a type written by name reads back as the same type. A new enumerator
// needs a row here, or it is saved as REG_BINARY.
constexpr std::array<std::pair<RegistryType, std::string_view>, 6> kTypeNames = {{
    {RegistryType::dword, "REG_DWORD"},
    {RegistryType::dword_big_endian, "REG_DWORD_BIG_ENDIAN"},
    {RegistryType::sz, "REG_SZ"},
    {RegistryType::expand_sz, "REG_EXPAND_SZ"},
    {RegistryType::multi_sz, "REG_MULTI_SZ"},
    {RegistryType::binary, "REG_BINARY"},
}};

// The match is exact and case-sensitive; an unknown name gives none, which makes the loader skip
// the entry.
std::optional<RegistryType> type_of(std::string_view name) {
    for (const auto& [type, text] : kTypeNames)
        if (text == name) return type;
    return std::nullopt;
}

std::string_view name_of(RegistryType type) {
    for (const auto& [known, text] : kTypeNames)
        if (known == type) return text;
    return "REG_BINARY";
}

// Two digits make one byte, high half first: "1f" gives 1 * 16 + 15 = 31. An odd length or a
// non-hex character rejects the whole text, while empty text is valid and gives zero bytes.
std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = support::hex_digit_value(text[i]);
        int low = support::hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Iterating as unsigned char keeps bytes from 0x80 up positive, so the shift yields an index
    // from 0 to 15.
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// Encodes one scalar in one to four bytes; U+20AC takes the three-byte branch and becomes E2 82
// AC. Surrogates are not checked here, so utf8_of replaces unpaired ones before calling.
void append_utf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::u16string utf16_units(std::string_view bytes) {
    std::u16string units;
    // The low byte comes first, so 41 00 becomes 0x0041. The bound i + 1 drops an odd last byte
    // instead of reading past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return units;
}

std::string utf8_of(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra increment below skips the low half, which would otherwise be seen as
            // unpaired.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

void append_utf16le(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

Result<std::filesystem::path> internet_settings_file(const KnownFolders& folders) {
    auto configuration = folders.configuration();
    if (!configuration) return std::move(configuration).take_error();
    return *configuration / std::string(kInternetSettingsFileName);
}

Result<RegistryKey> open_internet_settings(const std::filesystem::path& file) {
    std::error_code error;
    // The size is checked before any content is loaded, which bounds the memory used; a missing
    // file already fails here.
    auto size = std::filesystem::file_size(file, error);
    if (error) return fail("cannot open the key: " + error.message());
    if (size > kMaxInternetSettingsBytes) return fail("the key is too large");
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Also catches a file that could not be opened, since the stream is then in a failed state.
    if (!in) return fail("cannot read the key");
    auto parsed = json_read::parse_strict(text.str());
    if (!parsed) return std::move(parsed).take_error();
    if (!parsed->is_object()) return fail("the key is not an object");
    RegistryKey key;
    for (const auto& [name, entry] : parsed->items()) {
        // A value the stand-in cannot read counts as missing, as a mistyped one would.
        if (!entry.is_object() || !entry.contains("type") || !entry.contains("data")) continue;
        if (!entry["type"].is_string() || !entry["data"].is_string()) continue;
        auto type = type_of(entry["type"].get<std::string>());
        auto data = from_hex(entry["data"].get<std::string>());
        if (!type || !data) continue;
        key[name] = RegistryValue{*type, std::move(*data)};
    }
    return key;
}

Status write_internet_settings(const std::filesystem::path& file, const RegistryKey& key) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    // The map iterates in name order and the ordered document keeps it, so equal keys produce the
    // same text.
    for (const auto& [name, value] : key) {
        document[name] = {{"type", std::string(name_of(value.type))}, {"data", to_hex(value.data)}};
    }
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    auto temporary = file;
    temporary += ".tmp";
    return write_file_atomically(file, temporary, document.dump(2) + "\n", 0600);
}

// The text must be well-formed UTF-8, because the lead byte alone decides how many bytes a
// character takes.
std::string utf16le_value(std::string_view utf8, bool multi) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        char32_t scalar = byte;
        std::size_t length = 1;
        if (byte >= 0xF0) {
            length = 4;
            scalar = byte & 0x07;
        } else if (byte >= 0xE0) {
            length = 3;
            scalar = byte & 0x0F;
        } else if (byte >= 0xC0) {
            length = 2;
            scalar = byte & 0x1F;
        }
        // Each continuation byte adds six bits; the second bound keeps the loop inside the text.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            scalar = (scalar << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        if (scalar >= 0x10000) {
            // Splits the scalar into a pair, the reverse of utf8_of: 0x1F600 leaves 0xF600, giving
            // D83D and DE00.
            scalar -= 0x10000;
            append_utf16le(out, static_cast<char16_t>(0xD800 + (scalar >> 10)));
            append_utf16le(out, static_cast<char16_t>(0xDC00 + (scalar & 0x3FF)));
        } else {
            append_utf16le(out, static_cast<char16_t>(scalar));
        }
    }
    // The terminator is written even for empty text, which becomes two zero bytes, or four with
    // multi set.
    append_utf16le(out, 0);
    if (multi) append_utf16le(out, 0);
    return out;
}

// The value 1 becomes 01 00 00 00, or 00 00 00 01 in big-endian order; registry_dword applies the
// same shifts to read it back.
std::string dword_value(std::uint32_t value, bool big_endian) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        int shift = big_endian ? (3 - i) * 8 : i * 8;
        out[i] = static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

std::optional<std::string> registry_text(const RegistryValue& value) {
    if (value.type != RegistryType::sz && value.type != RegistryType::expand_sz &&
        value.type != RegistryType::multi_sz)
        return std::nullopt;
    std::u16string units = utf16_units(value.data);
    while (!units.empty() && units.back() == 0) units.pop_back();
    // Runs after the trailing NULs are gone, so only separators between strings turn into line
    // breaks: "a", NUL, "b", NUL, NUL reads as "a\nb".
    if (value.type == RegistryType::multi_sz) {
        for (auto& unit : units)
            if (unit == 0) unit = u'\n';
    }
    return utf8_of(units);
}

std::optional<std::uint32_t> registry_dword(const RegistryValue& value) {
    if (value.data.size() != 4) return std::nullopt;
    if (value.type != RegistryType::dword && value.type != RegistryType::dword_big_endian) return std::nullopt;
    std::uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        // Going through unsigned char prevents sign extension; a byte of 0xFF would otherwise set
        // all the higher bits of the result.
        auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(value.data[i]));
        int shift = value.type == RegistryType::dword_big_endian ? (3 - i) * 8 : i * 8;
        result |= byte << shift;
    }
    return result;
}

}  // namespace quorvel::platform
