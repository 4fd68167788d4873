#pragma once
// The front end carried inside the executable: one table of files, each kept as
// one Brotli stream and decompressed on every request (nothing is cached, so a
// file costs memory only while it is being served).
//
// Keys are rooted paths with "/" separators ("/index.html", "/assets/app-1a2b3c4d.js")
// and are matched exactly, letter case included.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvel::shell {

struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    // For script files: "'sha256-<Base64 of the SHA-256 of the uncompressed bytes>'"; empty otherwise.
    std::string_view script_hash;
};

class AssetTable {
public:
    AssetTable() = default;
    // Entries in any order; a key given twice keeps its first entry.
    explicit AssetTable(std::vector<AssetEntry> entries);

    bool contains(std::string_view key) const;
    // The file's bytes; none when the key is not in the table; an error when its
    // stream does not decompress.
    Result<std::optional<std::string>> read(std::string_view key) const;

    // Every key, in ascending byte order.
    std::vector<std::string_view> keys() const;
    // The hash of every script entry, in key order.
    std::vector<std::string_view> script_hashes() const;
    std::size_t size() const { return entries_.size(); }

private:
    const AssetEntry* find(std::string_view key) const;
    std::vector<AssetEntry> entries_;
};

// The key a page request is answered from: a trailing "/" is dropped, an empty
// path means "index.html", then the path itself, the path with ".html", the path
// with "/index.html" and finally "/index.html" are tried. `request_path` is the
// already decoded path of the request URL. None when not even "/index.html" exists.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path);

}  // namespace quorvel::shell
