// The embedded front end and the two file schemes: key lookup, the serving
// fallbacks, the policy sent with pages, byte ranges and the local-file scope.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>

#include "shell/asset_protocol.hpp"
#include "shell/front_end_assets.hpp"
#include "support/base64.hpp"
#include "support/brotli.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

// Owns the compressed bytes the table's entries point into.
struct Fixture {
    std::deque<std::string> storage;
    std::vector<AssetEntry> entries;

    Fixture& add(std::string key, const std::string& content, std::string hash = {}) {
        auto compressed = brotli_compress({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
        storage.push_back(std::move(compressed).value());
        storage.push_back(std::move(key));
        const std::string& stored_key = storage.back();
        storage.push_back(std::move(hash));
        const std::string& stored_hash = storage.back();
        const std::string& bytes = storage[storage.size() - 3];
        entries.push_back(
            {stored_key, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, stored_hash});
        return *this;
    }
    AssetTable table() const { return AssetTable(entries); }
};

Fixture front_end() {
    Fixture fixture;
    fixture.add("/index.html", "<html><head><style>a{}</style></head><body>index</body></html>")
        .add("/settings.html", "<html>settings</html>")
        .add("/assets/app-1a2B3c4d.js", "console.log(1)", "'sha256-aaa'")
        .add("/assets/style-9f8e7d6c.css", "body{}")
        .add("/map-data/index.html", "<html>map data</html>")
        .add("/audio/onboarding/setup-1.mp3", "0123456789")
        .add("/assets/地震情报-abcd1234.mp3", "sound")
        .add("/data/lib.js", "export default 2", "'sha256-bbb'");
    return fixture;
}

// What `openssl dgst -sha256 -binary | base64` makes of a file, as a policy source.
std::string openssl_policy_hash(const fs::path& file) {
    const std::string command = "openssl dgst -sha256 -binary '" + file.string() + "' | base64 -w0";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
    }
    return "'sha256-" + output + "'";
}

TEST(AssetTable, LooksUpExactKeysOnly) {
    auto fixture = front_end();
    auto table = fixture.table();
    EXPECT_EQ(*table.read("/settings.html").value(), "<html>settings</html>");
    for (const char* missing : {"/Settings.html", "/settings.HTML", "settings.html", "/settings.html/", "/nope"}) {
        EXPECT_FALSE(table.read(missing).value()) << missing;
    }
    EXPECT_EQ(table.keys().front(), "/assets/app-1a2B3c4d.js");
    EXPECT_EQ(table.script_hashes(), (std::vector<std::string_view>{"'sha256-aaa'", "'sha256-bbb'"}));
}

TEST(AssetTable, ABrokenStreamIsAnError) {
    static const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
    AssetTable table({{"/index.html", garbage, ""}});
    EXPECT_FALSE(table.read("/index.html"));
}

TEST(AssetTable, ResolvesRequestPathsWithTheServingFallbacks) {
    auto fixture = front_end();
    auto table = fixture.table();
    const std::pair<const char*, const char*> cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/settings", "/settings.html"},
        {"/settings/", "/settings.html"},
        {"/settings.html", "/settings.html"},
        {"/map-data", "/map-data/index.html"},
        {"/map-data/", "/map-data/index.html"},
        {"/assets/missing-00000000.js", "/index.html"},
        {"/Settings", "/index.html"},
        {"/assets/APP-1A2B3C4D.JS", "/index.html"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(resolve_asset_key(table, path), key) << path;
    EXPECT_FALSE(resolve_asset_key(AssetTable{}, "/"));
}

TEST(PageServer, SendsPagesWithThePolicyScriptHashesAndAStyleNonce) {
    auto fixture = front_end();
    int nonces = 0;
    PageServer server(fixture.table(), "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'",
                      [&] { return "n" + std::to_string(++nonces); });

    auto page = server.serve("/", "");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type(), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-aaa' 'sha256-bbb'; style-src 'self' 'unsafe-inline' "
              "'nonce-n1'");
    EXPECT_EQ(page.body, "<html><head><style nonce=\"n1\">a{}</style></head><body>index</body></html>");
    // A fresh nonce per response.
    EXPECT_NE(server.serve("/index.html", "").header("Content-Security-Policy").find("'nonce-n2'"), std::string::npos);

    // A page without inline style gets no nonce.
    auto settings = server.serve("/settings", "");
    EXPECT_EQ(settings.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'sha256-aaa' 'sha256-bbb'; style-src 'self' 'unsafe-inline'");

    auto script = server.serve("/assets/app-1a2B3c4d.js", "");
    EXPECT_EQ(script.content_type(), "text/javascript; charset=utf-8");
    EXPECT_EQ(script.header("Content-Security-Policy"), "");
    EXPECT_EQ(server.serve("/assets/style-9f8e7d6c.css", "").content_type(), "text/css; charset=utf-8");

    // Names are percent-encoded in URLs.
    auto sound = server.serve("/assets/%E5%9C%B0%E9%9C%87%E6%83%85%E6%8A%A5-abcd1234.mp3", "");
    EXPECT_EQ(sound.body, "sound");
    EXPECT_EQ(sound.content_type(), "audio/mpeg");
    EXPECT_EQ(server.serve("/assets/%zz", "").status, 400);
}

TEST(PageServer, AnswersByteRanges) {
    auto fixture = front_end();
    PageServer server(fixture.table(), "default-src 'self'", [] { return "n"; });
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    };
    const Case cases[] = {
        {"", 200, "0123456789", ""},
        {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-4", 206, "6789", "bytes 6-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=4-2", 200, "0123456789", ""},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
        {"items=0-3", 200, "0123456789", ""},
        {"bytes=x-3", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto response = server.serve("/audio/onboarding/setup-1.mp3", c.range);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("Content-Range"), c.content_range);
        EXPECT_EQ(response.header("Content-Length"), std::to_string(std::string_view(c.body).size()));
        EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
    }
}

// The table linked into the program holds exactly the front end's build output.
class EmbeddedFrontEnd : public ::testing::Test {
protected:
    const fs::path dist = QUORVEL_FRONT_END_DIR;
    AssetTable table = embedded::front_end_assets();
    PageServer server{embedded::front_end_assets(), "default-src 'self'; script-src 'self'; style-src 'self'",
                      [] { return std::string("n0nce"); }};
};

TEST_F(EmbeddedFrontEnd, HoldsEveryBuiltFileWithTheHashOfEachScript) {
    std::vector<std::string> files;
    std::vector<std::string> expected_hashes;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) files.push_back("/" + fs::relative(entry.path(), dist).generic_string());
    }
    std::sort(files.begin(), files.end());
    for (const auto& key : files) {
        if (key.ends_with(".js")) expected_hashes.push_back(openssl_policy_hash(dist / key.substr(1)));
    }
    ASSERT_FALSE(expected_hashes.empty()) << "no scripts in " << dist;
    auto keys = table.keys();
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), files);
    auto hashes = table.script_hashes();
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected_hashes);
    EXPECT_FALSE(embedded::application_icon_png().empty());
}

TEST_F(EmbeddedFrontEnd, ServesTheBuiltPages) {
    auto settings = server.serve("/settings", "");
    EXPECT_EQ(settings.status, 200);
    EXPECT_EQ(settings.body, test::read_file(dist / "settings.html"));
    EXPECT_EQ(settings.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(settings.header("Content-Security-Policy").starts_with("default-src 'self'; script-src 'self' 'sha256-"));

    auto missing = server.serve("/assets/nope-12345678.js", "");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, test::read_file(dist / "index.html"));

    // The standby page's one inline style gets the response's nonce, and style-src admits it.
    auto standby = server.serve("/lightweight-standby.html", "");
    EXPECT_NE(standby.body.find("<style nonce=\"n0nce\">"), std::string::npos) << standby.body;
    EXPECT_TRUE(standby.header("Content-Security-Policy").ends_with("style-src 'self' 'nonce-n0nce'"));
}

class LocalFiles : public ::testing::Test {
protected:
    test::TempDir home;
    LocalFileScope scope;
    fs::path allowed_folder = home.path() / "wallpaper";
    fs::path wallpaper = allowed_folder / "当前壁纸.jpg";
    fs::path secret = home.path() / "secret.txt";

    void SetUp() override {
        test::write_file(wallpaper, "JPEGDATA-0123456789");
        test::write_file(secret, "top secret");
    }

    static std::string url_path(const fs::path& path) {
        // As the page's asset URL conversion writes it: one escaped path segment.
        std::string encoded = "/";
        for (unsigned char c : path.string()) {
            if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
                encoded += static_cast<char>(c);
            } else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                encoded += escaped;
            }
        }
        return encoded;
    }
};

TEST_F(LocalFiles, ServesOnlyFilesInsideTheScope) {
    EXPECT_EQ(serve_local_file(scope, url_path(wallpaper), "").status, 403);
    scope.allow(allowed_folder);
    auto response = serve_local_file(scope, url_path(wallpaper), "");
    EXPECT_EQ(response.status, 200);
    ASSERT_TRUE(response.file);
    EXPECT_EQ(response.file->length, 19u);
    EXPECT_EQ(response.content_type(), "image/jpeg");
    EXPECT_EQ(*read_file_slice(*response.file), "JPEGDATA-0123456789");
    // A document among the files runs sandboxed, apart from the page that frames it.
    test::write_file(allowed_folder / "wallpaper.html", "<script>top.__QUORVEL__</script>");
    auto document = serve_local_file(scope, url_path(allowed_folder / "wallpaper.html"), "");
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.header("Content-Security-Policy"), "sandbox allow-scripts");

    EXPECT_EQ(serve_local_file(scope, url_path(secret), "").status, 403);
    EXPECT_EQ(serve_local_file(scope, url_path(allowed_folder / ".." / "secret.txt"), "").status, 403);
    EXPECT_EQ(serve_local_file(scope, url_path(allowed_folder / "missing.jpg"), "").status, 404);
    EXPECT_EQ(serve_local_file(scope, url_path(allowed_folder), "").status, 404);

    // A link inside the scope that leads out of it is refused.
    fs::create_symlink(secret, allowed_folder / "link.txt");
    EXPECT_EQ(serve_local_file(scope, url_path(allowed_folder / "link.txt"), "").status, 403);
}

TEST_F(LocalFiles, AnswersRangesAsFileSlices) {
    scope.allow(wallpaper);
    auto part = serve_local_file(scope, url_path(wallpaper), "bytes=9-12");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes 9-12/19");
    EXPECT_EQ(part.header("Content-Length"), "4");
    ASSERT_TRUE(part.file);
    EXPECT_EQ(*read_file_slice(*part.file), "0123");
    EXPECT_EQ(serve_local_file(scope, url_path(wallpaper), "bytes=19-").status, 416);
}

TEST(ByteRanges, LongRangesAreCutToTheLimit) {
    auto decision = decide_range("bytes=0-", 1000, 100);
    ASSERT_TRUE(std::holds_alternative<ByteRange>(decision));
    EXPECT_EQ(std::get<ByteRange>(decision).last, 99u);
    EXPECT_TRUE(std::holds_alternative<Unsatisfiable>(decide_range("bytes=0-", 0)));
    EXPECT_TRUE(std::holds_alternative<WholeBody>(decide_range("bytes=99999999999999999999999-", 10)));
}

TEST(MimeTypes, FollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/index.html", "text/html; charset=utf-8"},
        {"x.MJS", "text/javascript; charset=utf-8"},
        {"f.woff2", "font/woff2"},
        {"s.ogg", "audio/ogg"},
        {"d.json", "application/json"},
        {"i.svg", "image/svg+xml"},
        {"w.wasm", "application/wasm"},
        {"noextension", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
        {"x.unknown", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace quorvel::shell
