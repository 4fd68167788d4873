#pragma once
// The user's Internet Settings (the proxy values the desktop's browsers and
// applications share). The program keeps a file-backed stand-in of the Windows
// key: "internet-settings.json" in the configuration folder, one entry per value
// with its registry type and its raw bytes in hexadecimal:
//
//   {"ProxyEnable": {"type": "REG_DWORD", "data": "01000000"},
//    "ProxyServer": {"type": "REG_SZ", "data": "<UTF-16LE bytes, NUL-terminated>"}}
//
// Types: REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ,
// REG_BINARY. Readers interpret the raw bytes themselves, as they would on Windows.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.hpp"
#include "support/result.hpp"

namespace quorvel::platform {

enum class RegistryType { dword, dword_big_endian, sz, expand_sz, multi_sz, binary };

struct RegistryValue {
    RegistryType type = RegistryType::binary;
    std::string data;  // raw bytes
};

using RegistryKey = std::map<std::string, RegistryValue>;

inline constexpr std::string_view kInternetSettingsFileName = "internet-settings.json";
// The stand-in is a small file; anything larger is not read.
inline constexpr std::uintmax_t kMaxInternetSettingsBytes = 1024 * 1024;

// Opens the key for reading: fails when the file is missing, too large or not a
// well-formed key (the caller then acts as if the key could not be opened).
Result<RegistryKey> open_internet_settings(const std::filesystem::path& file);
// The stand-in's place in the configuration folder.
Result<std::filesystem::path> internet_settings_file(const KnownFolders& folders);

// Writes the key (tests, and tools that set a proxy up).
Status write_internet_settings(const std::filesystem::path& file, const RegistryKey& key);

// Raw-value helpers: UTF-8 text as NUL-terminated UTF-16LE (for MULTI_SZ give
// the strings joined by "\0"; a second NUL ends the list), DWORDs in either order.
std::string utf16le_value(std::string_view utf8, bool multi = false);
std::string dword_value(std::uint32_t value, bool big_endian = false);

// A text value as a reader sees it: SZ, EXPAND_SZ (not expanded) and MULTI_SZ
// (its inner separators become line breaks) from UTF-16LE, unpaired surrogates
// replaced, trailing NULs dropped. None for other types.
std::optional<std::string> registry_text(const RegistryValue& value);
// A DWORD of exactly 4 bytes in either byte order; none otherwise.
std::optional<std::uint32_t> registry_dword(const RegistryValue& value);

}  // namespace quorvel::platform
