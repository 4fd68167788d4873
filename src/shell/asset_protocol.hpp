#pragma once
// What the shell answers on its two file schemes:
// - the page scheme serves the embedded front end; HTML pages go out with the
//   content-security policy, completed with the hashes of the script files and
//   a fresh nonce for the page's inline style elements;
// - the asset scheme serves local files the back end named (for example the
//   desktop wallpaper), with byte ranges. Only named files and folders are served.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"
#include "shell/http_response.hpp"

namespace quorvel::shell {

// The page scheme's origin and the URL prefixes the bridge and the asset URL conversion use.
inline constexpr std::string_view kPageScheme = "quorvel";
inline constexpr std::string_view kPageOrigin = "quorvel://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetUrlPrefix = "asset://localhost/";

// The URL of a page of the embedded front end ("index.html", "/lightweight-standby.html?x=1").
std::string page_url(std::string_view page);

// The policy with the script hashes appended to script-src and, when given, the
// nonce source appended to style-src. Directives keep their order.
std::string policy_for_page(std::string_view policy, const std::vector<std::string_view>& script_hashes,
                            const std::optional<std::string>& style_nonce);

// Gives every <style> element of the page the nonce attribute. Answers the new
// text and whether any element was found.
std::pair<std::string, bool> add_style_nonces(std::string_view html, std::string_view nonce);

class PageServer {
public:
    // `make_nonce` gives a fresh, unguessable nonce text per HTML response.
    PageServer(AssetTable table, std::string policy, std::function<std::string()> make_nonce);

    // `url_path`: the path of the request URL, still percent-encoded.
    HttpResponse serve(std::string_view url_path, std::string_view range_header) const;

    const AssetTable& table() const { return table_; }

private:
    AssetTable table_;
    std::string policy_;
    std::vector<std::string_view> script_hashes_;
    std::function<std::string()> make_nonce_;
};

// The local files and folders pages may read through the asset scheme.
class LocalFileScope {
public:
    // Allows one file, or a folder with everything below it.
    void allow(const std::filesystem::path& path);
    bool allows(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> allowed_;
};

// Largest part of a local file answered at once; a longer range is cut to it
// (the page asks again for the rest, as media players do).
inline constexpr std::uint64_t kMaxFileRangeBytes = std::uint64_t{64} << 20;

// Answers an asset-scheme request. `url_path` is the still percent-encoded URL
// path, which holds the file's absolute path. The answer carries a FileSlice
// for the shell to stream; 403 for a file outside the scope, 404 when missing.
HttpResponse serve_local_file(const LocalFileScope& scope, std::string_view url_path, std::string_view range_header);

// Reads a file slice into memory (for shells that cannot stream).
std::optional<std::string> read_file_slice(const FileSlice& slice);

}  // namespace quorvel::shell
