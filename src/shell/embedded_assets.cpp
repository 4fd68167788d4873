/*
 * Looks up and decompresses the embedded files. The constructor sorts the entries and removes
 * duplicates, and the binary search behind contains and read depends on that order.
 * resolve_asset_key maps a request path to an existing key, which the caller then passes to read.
 */
#include "shell/embedded_assets.hpp"

#include <algorithm>

#include "support/brotli.hpp"

namespace quorvel::shell {

AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
    // The sort must be stable: equal keys keep their given order, and unique then keeps the first
    // of them.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const AssetEntry& a, const AssetEntry& b) { return a.key == b.key; }),
                   entries_.end());
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                  [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
    // lower_bound gives the first key not less than the wanted one, which may be a different key.
    if (found == entries_.end() || found->key != key) return nullptr;
    return &*found;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

Result<std::optional<std::string>> AssetTable::read(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::optional<std::string>{};
    auto bytes = brotli_decompress(entry->compressed);
    if (!bytes) return fail("cannot decompress " + std::string(key) + ": " + bytes.error());
    return std::optional<std::string>{std::move(bytes).value()};
}

std::vector<std::string_view> AssetTable::keys() const {
    std::vector<std::string_view> keys;
    keys.reserve(entries_.size());
    for (const auto& entry : entries_) keys.push_back(entry.key);
    return keys;
}

std::vector<std::string_view> AssetTable::script_hashes() const {
    std::vector<std::string_view> hashes;
    for (const auto& entry : entries_) {
        // An empty hash marks an entry that is not a script.
        if (!entry.script_hash.empty()) hashes.push_back(entry.script_hash);
    }
    return hashes;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path) {
    std::string path(request_path);
    // One trailing slash is dropped but every leading one: "/settings/" tries "/settings",
    // "/settings.html", "/settings/index.html" and "/index.html", in that order.
    if (path.ends_with('/')) path.pop_back();
    while (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    std::string rooted = "/" + path;
    for (const std::string& candidate :
         {rooted, rooted + ".html", rooted + "/index.html", std::string("/index.html")}) {
        if (table.contains(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace quorvel::shell
