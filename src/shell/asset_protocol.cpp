/*
 * Builds the HTTP answers for embedded pages and for local files. PageServer turns a request path
 * into a table key, decompresses that asset and, for HTML, puts one nonce into both the page text
 * and the policy header. Local files take a separate route: the decoded path must lie within a
 * LocalFileScope, and the answer then carries a FileSlice instead of bytes, which read_file_slice
 * can load later. Granting and checking calls share the scope's list under a mutex.
 */
#include "shell/asset_protocol.hpp"

#include <algorithm>
#include <fstream>

#include "support/text_trim.hpp"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

bool is_html(std::string_view key) { return key.ends_with(".html") || key.ends_with(".htm"); }

// The folder-or-file identity used to compare paths: symbolic links resolved
// where the path exists, otherwise the plain normal form.
fs::path identity_of(const fs::path& path) {
    std::error_code error;
    // Resolves the part of the path that exists and normalises the rest, so a file not yet created
    // still gets a comparable identity.
    auto canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// Compares whole path components, not text: the folder /a/b covers /a/b and /a/b/c, but not /a/bc.
bool is_within(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

}  // namespace

std::string page_url(std::string_view page) {
    std::string url(kPageOrigin);
    if (!page.starts_with('/')) url += '/';
    url += page;
    return url;
}

// Copies the policy directive by directive, spacing included. With one hash H and the nonce n,
// "script-src 'self'; style-src 'self'" becomes "script-src 'self' H; style-src 'self' 'nonce-n'".
// A directive the policy lacks is not added.
std::string policy_for_page(std::string_view policy, const std::vector<std::string_view>& script_hashes,
                            const std::optional<std::string>& style_nonce) {
    std::string result;
    std::size_t start = 0;
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string directive(policy.substr(start, end - start));
        const std::string_view trimmed = support::trim_front_if(directive, [](char c) { return c == ' '; });
        // The name must end the directive or be followed by a space, so script-src-elem is left
        // alone. `trimmed` views `directive` and must not be read again after the append.
        if (trimmed.starts_with("script-src ") || trimmed == "script-src") {
            for (auto hash : script_hashes) directive += " " + std::string(hash);
        } else if (style_nonce && (trimmed.starts_with("style-src ") || trimmed == "style-src")) {
            directive += " 'nonce-" + *style_nonce + "'";
        }
        result += directive;
        if (end == policy.size()) break;
        result += ';';
        start = end + 1;
    }
    return result;
}

std::pair<std::string, bool> add_style_nonces(std::string_view html, std::string_view nonce) {
    std::string result;
    bool found = false;
    std::size_t at = 0;
    while (at < html.size()) {
        auto tag = html.find("<style", at);
        if (tag == std::string_view::npos) break;
        std::size_t after = tag + 6;
        // Only a real end of the tag name counts: "<style>" becomes "<style nonce="n">", while
        // "<styles>" is copied unchanged.
        bool element = after < html.size() && (html[after] == '>' || html[after] == ' ' || html[after] == '\t' ||
                                               html[after] == '\n' || html[after] == '\r');
        result.append(html.substr(at, after - at));
        if (element) {
            result += " nonce=\"" + std::string(nonce) + "\"";
            found = true;
        }
        at = after;
    }
    result.append(html.substr(std::min(at, html.size())));
    return {std::move(result), found};
}

PageServer::PageServer(AssetTable table, std::string policy, std::function<std::string()> make_nonce)
    : table_(std::move(table)), policy_(std::move(policy)), make_nonce_(std::move(make_nonce)) {
    // These are views of text held behind the entries, which therefore has to outlive the server.
    script_hashes_ = table_.script_hashes();
}

HttpResponse PageServer::serve(std::string_view url_path, std::string_view range_header) const {
    auto decoded = percent_decode(url_path);
    if (!decoded) return text_response(400, "bad request path");
    // Unknown paths fall back to "/index.html", so this 404 needs a table without that entry.
    auto key = resolve_asset_key(table_, *decoded);
    if (!key) return text_response(404, "not found");
    auto bytes = table_.read(*key);
    if (!bytes) return text_response(500, bytes.error());
    if (!*bytes) return text_response(404, "not found");

    HttpResponse response;
    response.headers.push_back({"Content-Type", mime_type_for(*key)});
    std::string body = std::move(**bytes);
    // Tests the resolved key, not the request: "/" is answered from "/index.html" and so gets the
    // policy header too.
    if (is_html(*key)) {
        std::optional<std::string> nonce;
        std::string nonce_text = make_nonce_ ? make_nonce_() : std::string();
        auto [with_nonces, has_style] = add_style_nonces(body, nonce_text);
        // Page and header must change together, as a browser applies an inline style only if its
        // nonce matches the policy. Without a style element or a nonce text, the original body
        // goes out and the policy gets no nonce source.
        if (has_style && !nonce_text.empty()) {
            nonce = nonce_text;
            body = std::move(with_nonces);
        }
        response.headers.push_back({"Content-Security-Policy", policy_for_page(policy_, script_hashes_, nonce)});
    }
    return ranged_response(std::move(response), std::move(body), range_header);
}

void LocalFileScope::allow(const fs::path& path) {
    // Links are resolved when the grant is made, so retargeting one later does not move the grant.
    // The file system is consulted before the lock is taken.
    auto identity = identity_of(path);
    std::lock_guard lock(mutex_);
    if (std::find(allowed_.begin(), allowed_.end(), identity) == allowed_.end()) allowed_.push_back(identity);
}

bool LocalFileScope::allows(const fs::path& path) const {
    auto identity = identity_of(path);
    std::lock_guard lock(mutex_);
    return std::any_of(allowed_.begin(), allowed_.end(),
                       [&](const fs::path& allowed) { return is_within(allowed, identity); });
}

HttpResponse serve_local_file(const LocalFileScope& scope, std::string_view url_path, std::string_view range_header) {
    auto decoded = percent_decode(url_path);
    if (!decoded || decoded->empty()) return text_response(400, "bad request path");
    // The URL path holds the absolute file path, usually with its slashes escaped.
    std::string_view text = *decoded;
    while (text.starts_with('/')) text.remove_prefix(1);
    // Stripping the leading slashes first matters: appending a text that is itself absolute would
    // replace the root instead of extending it.
    fs::path path = fs::path("/") / text;
    for (const auto& part : path) {
        if (part == "..") return text_response(403, "forbidden");
    }
    // The check compares resolved identities, so a link inside an allowed folder that points
    // outside it is refused.
    if (!scope.allows(path)) return text_response(403, "forbidden");

    std::error_code error;
    auto status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return text_response(404, "not found");
    auto size = fs::file_size(path, error);
    if (error) return text_response(404, "not found");

    HttpResponse response;
    response.headers.push_back({"Content-Type", mime_type_for(path.string())});
    response.headers.push_back({"Accept-Ranges", "bytes"});
    // A document from a local file (HTML, SVG, XML) runs in an opaque origin of its
    // own: it can neither reach the application's page nor act under its grants.
    response.headers.push_back({"Content-Security-Policy", "sandbox allow-scripts"});
    auto decision = decide_range(range_header, size, kMaxFileRangeBytes);
    if (std::holds_alternative<Unsatisfiable>(decision)) {
        response.status = 416;
        // A 416 answer has no range to report, so "*" stands in its place and the total size tells
        // the client what it may ask for.
        response.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        response.headers.push_back({"Content-Length", "0"});
        return response;
    }
    // Starts as the whole file; a byte range narrows it and turns the answer into a 206.
    FileSlice slice{path, 0, size};
    if (const auto* range = std::get_if<ByteRange>(&decision)) {
        response.status = 206;
        slice.offset = range->first;
        slice.length = range->length();
        response.headers.push_back({"Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                         std::to_string(range->last) + "/" + std::to_string(size)});
    }
    response.headers.push_back({"Content-Length", std::to_string(slice.length)});
    response.file = std::move(slice);
    return response;
}

std::optional<std::string> read_file_slice(const FileSlice& slice) {
    std::ifstream in(slice.path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(slice.offset));
    std::string bytes(slice.length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read, for example because the file shrank after its size was taken, yields none
    // rather than a text padded with zero bytes.
    if (static_cast<std::uint64_t>(in.gcount()) != slice.length) return std::nullopt;
    return bytes;
}

}  // namespace quorvel::shell
