// The update installation: reading the policy, ordering versions, verifying the
// release against the built-in key, and starting the installer, against a
// release host on 127.0.0.1 over TLS.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "desktop/update.hpp"
#include "fakes/release_host.hpp"
#include "platform/process_spawner.hpp"
#include "support/base64.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
// Declared by hand here. An empty view means the build carries no key, which the last test uses to
// decide whether the key's length can be checked.
std::string_view update_signing_public_key();
}

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

// Only alpha, beta or rc, in either letter case, directly followed by a number is rewritten to
// lower case with a dot: "Beta2" becomes "beta.2". Without a number ("Beta", "rc."), or with
// another separator ("beta-2"), the text stays as given, upper case included. Leading zeros
// survive, so "beta01" becomes "beta.01" and is left for the parser to refuse.
TEST(UpdateVersions, NormalisesTheCommonPreReleaseSpellings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.0.13-Beta2", "1.0.13-beta.2"},       {"1.0.13-RC.3", "1.0.13-rc.3"},
        {"1.0.12-beta.1", "1.0.12-beta.1"},      {"1.0.13", "1.0.13"},
        {"1.0.13-alpha", "1.0.13-alpha"},        {"1.0.13-beta-2", "1.0.13-beta-2"},
        {"1.0.13-beta.2+7", "1.0.13-beta.2+7"},  {"1.0.13-preview.1", "1.0.13-preview.1"},
        {"1.0.13-ALPHA7", "1.0.13-alpha.7"},     {"1.0.13-beta01", "1.0.13-beta.01"},
        {"1.0.13-Beta", "1.0.13-Beta"},          {"1.0.13-rc.", "1.0.13-rc."},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_prerelease_version(given), expected) << given;
}

// Normalises before parsing, as the ordering cases include spellings such as "1.0.13-Beta3". A
// text that does not parse is recorded as a failure and yields a default version, so the caller's
// comparison can still run without reading an empty result.
app::SemanticVersion version(std::string_view text) {
    auto parsed = app::parse_semantic_version(normalize_prerelease_version(text));
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : app::SemanticVersion{};
}

TEST(UpdateVersions, OrdersBySemanticVersionPrecedence) {
    // Each ranks strictly below the next (the standard's own example, then ours).
    const std::vector<std::string> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.12-alpha.9",   "1.0.12-beta.1", "1.0.12-beta.2", "1.0.12-beta.9",
        "1.0.12-beta.10", "1.0.12-rc.1", "1.0.12", "2.0.0", "2.1.0", "2.1.1", "10.0.0"};
    // Compares neighbours only, in both directions, so a comparison that gives the same sign
    // whatever the argument order is caught. Writing the bound as i + 1 < size keeps the last
    // index inside the list.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(compare_precedence(version(ascending[i]), version(ascending[i + 1])), 0) << ascending[i];
        EXPECT_GT(compare_precedence(version(ascending[i + 1]), version(ascending[i])), 0) << ascending[i];
    }
    // Build metadata after "+" takes no part in the ordering, so the two compare as equal.
    EXPECT_EQ(compare_precedence(version("1.0.13+build.5"), version("1.0.13")), 0);
    EXPECT_EQ(compare_precedence(version("1.0.13-Beta3"), version("1.0.13-beta.3")), 0);
    // A purely numeric identifier ranks below one with letters.
    EXPECT_LT(compare_precedence(version("1.0.0-1"), version("1.0.0-a")), 0);
    // Both numbers are too large for 64 bits, so converting them to an integer would overflow.
    // Comparing them as text would fail too, since "1" sorts before "9"; the 21-digit number must
    // still rank above the 20-digit one.
    EXPECT_LT(compare_precedence(version("1.0.0-99999999999999999999"), version("1.0.0-100000000000000000000")), 0);
    // Normalising gives "beta.01", and a numeric identifier with a leading zero is not a valid
    // semantic version.
    EXPECT_FALSE(app::parse_semantic_version(normalize_prerelease_version("1.0.13-beta01")));
}

TEST(UpdatePolicyReading, ReadsObjectsAndTheArrayFormStrictly) {
    // Unknown fields are skipped whatever they hold. A null updateUrl and a missing updateSha256
    // both read as absent, so only latestVersion is required.
    auto object = read_update_policy(R"({"other":{"x":[1]},"latestVersion":"1.0.13","updateUrl":null})");
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->latest_version, "1.0.13");
    EXPECT_FALSE(object->update_url);
    EXPECT_FALSE(object->update_sha256);

    // The array form is positional: version, URL, digest.
    auto array = read_update_policy(R"(["1.0.13","https://x/y.exe","ab"])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->update_url, "https://x/y.exe");
    EXPECT_EQ(array->update_sha256, "ab");

    // The second text is the start of the expected error, since the reader may add a position
    // after it. An empty text matches every error, so those two rows show only that the body is
    // refused: one has text after the object, the other is 128 arrays deep.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"latestVersion":"1","latestVersion":"2"})", "duplicate field `latestVersion`"},
        {R"({"updateUrl":null})", "missing field `latestVersion`"},
        {R"(["1.0.13","u"])", "invalid length 2, expected struct UpdatePolicy with 3 elements"},
        {R"(["1.0.13","u","s","x"])", "invalid length 4"},
        {R"({"latestVersion":5})", "invalid type: integer `5`"},
        {"{\"latestVersion\":\"1\"} x", ""},
        {std::string(128, '[') + std::string(128, ']'), ""},
    };
    for (const auto& [body, error] : refused) {
        auto read = read_update_policy(body);
        ASSERT_FALSE(read) << body;
        EXPECT_TRUE(read.error().starts_with(error)) << read.error();
    }
    // 127 arrays around one object make 128 levels. The body is still refused, but the error must
    // not mention depth, so the cause has to be the shape and not a nesting limit.
    auto deep = std::string(127, '[') + R"({"latestVersion":"1"})" + std::string(127, ']');
    EXPECT_FALSE(read_update_policy(deep));  // an array of arrays is no policy, but it parses
    EXPECT_EQ(read_update_policy(deep).error().find("depth"), std::string::npos);
}

TEST(UpdatePem, JoinsTheBodyPiecesSplitAtAsciiWhiteSpace) {
    // Covers line feed, carriage return, tab, form feed and space, including a run of two and
    // white space at both ends.
    EXPECT_EQ(split_pem_body_lines("\nMCow\r\nBQY\tDK2Vw\fAyEA \n"), "MCowBQYDK2VwAyEA");
}

// A spawner that records what it was asked to start.
class RecordingSpawner : public platform::ProcessSpawner {
public:
    // Without a failure text each spawn succeeds; with one, each spawn fails with that text.
    explicit RecordingSpawner(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}
    // The request is recorded before the failure is returned, so a test can still find the path of
    // an installer that did not start. The process number is made up and nothing is run.
    Result<pid_t> spawn(const platform::SpawnRequest& request) override {
        requests.push_back(request);
        if (failure_) return fail(*failure_);
        return pid_t{4242};
    }
    std::vector<platform::SpawnRequest> requests;

private:
    std::optional<std::string> failure_;
};

// Gives each test its own release host, signing key, temporary folder and settings. A test
// publishes files and a policy, then calls install or error_of, which run the real check against
// that host. Tests may change settings_ between calls, as it is passed anew each time.
class UpdateInstallation : public testing::Test {
protected:
    UpdateInstallation() {
        settings_.account_base = host_.origin();
        settings_.downloads_base = host_.origin() + "/downloads";
        settings_.public_key_pem = key_.public_pem();
        // The version that offers must exceed: 1.0.12-alpha.9 is older and 1.0.12-beta.1 is equal,
        // so both are refused, while 1.0.13 passes.
        settings_.running_version = "1.0.12-beta.1";
        settings_.extra_ca_file = test::TestCa::instance().ca_file();
        settings_.temporary_folder = temp_.path();
    }

    // Publishes an installer with its signature and offers it in the policy.
    std::string offer(const std::string& version, const std::string& bytes) {
        // The digest is part of the path, and the signature covers the full URL rather than the
        // file's bytes. Signing the URL therefore also fixes the version and the content it names.
        const std::string sha = test::sha256_hex_of(bytes);
        const std::string path = "/downloads/windows-x64/" + version + "/" + sha + "/QuorvelWeather-setup.exe";
        host_.publish(path, bytes);
        host_.publish(path + ".sig", key_.sign(host_.url(path)));
        set_policy(nlohmann::json{{"latestVersion", version}, {"updateUrl", host_.url(path)}, {"updateSha256", sha}});
        // Returned so that a test can replace the signature published at this path plus ".sig".
        return path;
    }

    // Setting the route again replaces the earlier policy, which the table-driven tests rely on.
    void set_policy(const nlohmann::json& policy) {
        host_.http().route("/v1/app/version-control", FakeResponse{.body = policy.dump()});
    }

    // Runs the whole check and installation with progress messages thrown away and exit requests
    // only counted, so the test process keeps running. Success comes back as the JSON text of the
    // result, failure as the original error.
    Result<std::string> install(const std::string& expected, platform::ProcessSpawner& spawner) {
        ProgressSink progress([](std::string) {}, std::chrono::steady_clock::now());
        InstallActions actions{spawner, [this] { ++exit_requests_; }};
        auto result = check_and_install_update(settings_, expected, progress, actions);
        if (!result) return std::move(result).take_error();
        return result->dump();
    }

    // For offers that must be refused: it also checks that nothing was started. An unexpected
    // success returns "(ok) " and the result, which differs from the expected messages and so
    // shows up in the failed comparison.
    std::string error_of(const std::string& expected) {
        RecordingSpawner spawner;
        auto result = install(expected, spawner);
        EXPECT_TRUE(spawner.requests.empty());
        return result ? "(ok) " + *result : result.error();
    }

    test::TempDir temp_;
    test::FakeReleaseHost host_;
    test::Ed25519TestKey key_;
    UpdateSettings settings_;
    int exit_requests_ = 0;
};

// Published by hand instead of through offer, because the policy's digest must differ in letter
// case from the one in the URL. The mixed-case "Beta3" also has to stay as it is in the URL,
// although versions are compared in normalised form.
TEST_F(UpdateInstallation, StartsTheVerifiedInstallerAndAsksToExit) {
    const std::string bytes = "#!/bin/sh\nexit 0\n";
    const std::string version = "1.0.13-Beta3";
    const std::string sha = test::sha256_hex_of(bytes);
    // The policy gives the digest in upper case; the URL holds its lower-case form.
    const std::string path = "/downloads/windows-x64/" + version + "/" + sha + "/QuorvelWeather-setup.exe";
    host_.publish(path, bytes);
    host_.publish(path + ".sig", key_.sign(host_.url(path)));
    std::string upper = sha;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    set_policy({{"latestVersion", version}, {"updateUrl", host_.url(path)}, {"updateSha256", upper}});

    RecordingSpawner spawner;
    auto result = install(version, spawner);
    ASSERT_TRUE(result) << result.error();
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(*result, R"({"status":"installing","path":null,"backupPath":null})");
    EXPECT_EQ(exit_requests_, 1);
    ASSERT_EQ(spawner.requests.size(), 1u);
    const auto& started = spawner.requests.front();
    EXPECT_TRUE(started.arguments.empty());
    EXPECT_TRUE(started.environment.empty());
    EXPECT_FALSE(started.working_folder);
    EXPECT_EQ(test::read_file(started.program), bytes);  // left for the installer
    // The first request the host saw must be the one for the policy, ahead of the signature and
    // the installer.
    const auto policy_request = host_.http().requests().front();
    EXPECT_EQ(policy_request.target, "/v1/app/version-control");
    EXPECT_EQ(policy_request.method, "GET");
}

// The offer passes every check and the spawner is reached, but it fails. The spawner's reason is
// appended to the message, the downloaded file is removed, and the program is not asked to exit,
// so the user keeps a running copy.
TEST_F(UpdateInstallation, AnInstallerThatCannotStartIsDeleted) {
    offer("1.0.13", "MZ not a program here");
    RecordingSpawner spawner("cannot start it: Exec format error");
    auto result = install("1.0.13", spawner);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "无法启动更新安装程序：cannot start it: Exec format error");
    ASSERT_EQ(spawner.requests.size(), 1u);
    EXPECT_FALSE(fs::exists(spawner.requests.front().program));
    EXPECT_EQ(exit_requests_, 0);
}

TEST_F(UpdateInstallation, RefusesOffersInTheOrderOfItsChecks) {
    // A well-formed digest of 64 hex digits for which nothing is published. The last case is
    // correct in every field and so gets as far as fetching the signature, which shows that the
    // earlier cases fail for their own single defect.
    const std::string sha(64, 'a');
    const std::string good_url = host_.origin() + "/downloads/windows-x64/1.0.13/" + sha + "/QuorvelWeather-setup.exe";
    // expected is the version the caller asks to install; it must equal the policy's
    // latestVersion, or the offer counts as changed.
    struct Case {
        nlohmann::json policy;
        std::string expected;
        std::string error;
    };
    // The URL cases each change one thing: a digest of 63 digits, a digest ending in "g", a
    // trailing slash, plain http, localhost as the host, and an msi ending. All give the same
    // message, as the URL has to match exactly the one built from the version and digest.
    const std::vector<Case> cases = {
        {{{"latestVersion", "1.0.13-beta.3"}}, "1.0.13-beta.2", "版本信息已变化，请重新检查更新"},
        {{{"latestVersion", "1.0.12-alpha.9"}}, "1.0.12-alpha.9", "只能安装比当前版本新的更新"},
        {{{"latestVersion", "1.0.12-beta.1"}}, "1.0.12-beta.1", "只能安装比当前版本新的更新"},
        {{{"latestVersion", "1.0.13-beta01"}}, "1.0.13-beta01", "更新版本格式无效"},
        {{{"latestVersion", "v1.0.13"}}, "v1.0.13", "更新版本格式无效"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", nullptr}, {"updateSha256", nullptr}}, "1.0.13",
         "新版本尚未提供安装包，请稍后重试"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", good_url}}, "1.0.13", "新版本缺少 SHA-256 校验值，无法安装"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", good_url}, {"updateSha256", sha.substr(1)}}, "1.0.13",
         "更新地址与版本、平台或校验值不符"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", good_url}, {"updateSha256", sha.substr(1) + "g"}}, "1.0.13",
         "更新地址与版本、平台或校验值不符"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", good_url + "/"}, {"updateSha256", sha}}, "1.0.13",
         "更新地址与版本、平台或校验值不符"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", "http" + good_url.substr(5)}, {"updateSha256", sha}}, "1.0.13",
         "更新地址与版本、平台或校验值不符"},
        {{{"latestVersion", "1.0.13"},
          {"updateUrl", "https://localhost:" + std::to_string(host_.http().port()) + good_url.substr(good_url.find("/downloads"))},
          {"updateSha256", sha}},
         "1.0.13", "更新地址与版本、平台或校验值不符"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", good_url.substr(0, good_url.size() - 3) + "msi"}, {"updateSha256", sha}},
         "1.0.13", "更新地址与版本、平台或校验值不符"},
        {{{"latestVersion", "1.0.13"}, {"updateUrl", good_url}, {"updateSha256", sha}}, "1.0.13",
         "无法获取安装包发布签名"},
    };
    for (const auto& c : cases) {
        set_policy(c.policy);
        EXPECT_EQ(error_of(c.expected), c.error) << c.policy.dump();
    }
}

TEST_F(UpdateInstallation, BoundsThePolicyReplyAndPassesOnTransportAndStatusErrors) {
    const std::string head = R"({"latestVersion":"1.0.14"})";
    // The limit is 131,072 bytes (128 KiB), inclusive. Padding with spaces keeps the JSON valid,
    // and the "version changed" error for 1.0.14 against 1.0.13 proves that the full-size body was
    // read and parsed. One more byte gives the size error instead.
    host_.http().route("/v1/app/version-control", FakeResponse{.body = head + std::string(131'072 - head.size(), ' ')});
    EXPECT_EQ(error_of("1.0.13"), "版本信息已变化，请重新检查更新");
    host_.http().route("/v1/app/version-control",
                       FakeResponse{.body = head + std::string(131'073 - head.size(), ' ')});
    EXPECT_EQ(error_of("1.0.13"), "更新策略超过大小限制");
    // The body is a valid policy, so the error shows that the status is checked before the body is
    // used.
    host_.http().route("/v1/app/version-control", FakeResponse{.status = 503, .body = head});
    EXPECT_EQ(error_of("1.0.13"), "HTTP status server error (503 Service Unavailable) for url (" +
                                      host_.url("/v1/app/version-control") + ")");
    // Two equal values still count as a duplicate field, and the reader's error is passed on
    // unchanged.
    host_.http().route("/v1/app/version-control", FakeResponse{.body = R"({"latestVersion":"1","latestVersion":"1"})"});
    EXPECT_TRUE(error_of("1").starts_with("duplicate field `latestVersion`"));
    // A redirect is not followed: its body is read as the policy.
    host_.redirect("/v1/app/version-control", host_.url("/elsewhere"));
    auto redirected = error_of("1.0.13");
    EXPECT_TRUE(redirected.starts_with("expected value at line 1 column 1")) << redirected;

    // The same port, addressed with the http scheme.
    settings_.account_base = "http://127.0.0.1:" + std::to_string(host_.http().port());
    EXPECT_FALSE(error_of("1.0.13").empty());
    // The five requests are the five calls above, one each: both sizes, the 503, the duplicate
    // field and the redirect. The count also shows that none of them was retried.
    EXPECT_EQ(host_.http().request_count("/v1/app/version-control"), 5u);  // never over plain HTTP
}

TEST_F(UpdateInstallation, TheSignatureMustBeSixtyFourBytesOverTheUrlByTheBuiltInKey) {
    const std::string bytes = "#!/bin/sh\nexit 0\n";
    const std::string path = offer("1.0.13", bytes);
    const std::string url = host_.url(path);
    const std::string good = key_.sign(url);
    // In order: one byte short, one byte long, the right length but signed over the file's bytes
    // instead of the URL, 64 zero bytes, and a good signature with 100 bytes after it. The long
    // ones must not be cut to 64 bytes and accepted.
    const std::vector<std::string> bad = {good.substr(0, 63), good + "x", key_.sign(bytes),
                                          std::string(64, '\0'), good + std::string(100, 'y')};
    for (const auto& signature : bad) {
        host_.publish(path + ".sig", signature);
        EXPECT_EQ(error_of("1.0.13"), "安装包发布签名验证失败，已取消更新") << signature.size();
    }
    host_.http().route(path + ".sig", FakeResponse{.status = 404});
    EXPECT_EQ(error_of("1.0.13"), "无法获取安装包发布签名");
    // Announces 64 bytes but sends 10, so the transfer breaks off after a good status. This has
    // its own message, apart from a signature that cannot be fetched.
    host_.http().route(path + ".sig", FakeResponse{.body = good.substr(0, 10), .content_length = 64});
    EXPECT_EQ(error_of("1.0.13"), "无法读取安装包发布签名");

    // The good signature is put back so that the key is the only thing wrong in the cases below.
    host_.publish(path + ".sig", good);
    const std::string pem = settings_.public_key_pem;
    // Two messages are told apart. Text without complete, separate markers counts as no key
    // configured; dropping the last two characters of the PEM breaks its end marker. Proper
    // markers around an unusable body make the key invalid: an empty body, 60 characters that are
    // not Base64, or a key of another algorithm. The explicit length 12 is needed because the
    // prefix ends in a zero byte, which would otherwise end the string early.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"", "更新签名公钥尚未配置"},
        {"-----BEGIN PUBLIC KEY-----END PUBLIC KEY-----", "更新签名公钥尚未配置"},  // markers overlap: too short
        {"-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n", "更新签名公钥无效"},
        {pem.substr(0, pem.size() - 2), "更新签名公钥尚未配置"},
        {"-----BEGIN PUBLIC KEY-----\n!!!!" + std::string(56, 'A') + "\n-----END PUBLIC KEY-----\n", "更新签名公钥无效"},
        // An X25519 key has the same length but another algorithm.
        {"-----BEGIN PUBLIC KEY-----\n" +
             base64_encode_standard(std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x6e\x03\x21\x00", 12) +
                                    std::string(32, '\1')) +
             "\n-----END PUBLIC KEY-----\n",
         "更新签名公钥无效"},
    };
    for (const auto& [key, error] : keys) {
        settings_.public_key_pem = key;
        EXPECT_EQ(error_of("1.0.13"), error) << key;
    }
    // White space around the text and inside the body is allowed.
    std::string spaced = "\n  " + pem.substr(0, 27) + " " + pem.substr(27, 30) + "\r\n" + pem.substr(57) + "  \n";
    // The cuts follow the PEM's layout: 27 characters are the begin marker and its line feed, and
    // the next 30 are half of the 60-character body.
    settings_.public_key_pem = spaced;
    RecordingSpawner spawner;
    EXPECT_TRUE(install("1.0.13", spawner));
}

TEST_F(UpdateInstallation, ABuildWithoutAReleaseKeyRefusesBeforeAskingAnything) {
    // A complete, valid offer, so the refusal can come only from the key.
    offer("1.0.13", "#!/bin/sh\nexit 0\n");
    for (const char* key : {"", " \n"}) {
        settings_.public_key_pem = key;
        EXPECT_EQ(error_of("1.0.13"), "更新签名公钥尚未配置");
    }
    // The key is checked before the first request, so not even the policy is fetched.
    EXPECT_EQ(host_.http().request_count("/v1/app/version-control"), 0u);
}

TEST(UpdateInProgress, OnlyOneInstallationHoldsTheFlagAndDroppingReleasesIt) {
    {
        auto first = UpdateInProgressGuard::try_acquire();
        ASSERT_TRUE(first);
        EXPECT_FALSE(UpdateInProgressGuard::try_acquire());
        // Ownership of the flag passes to moved. Destroying the emptied guard in the next line
        // must not release it, so a further attempt still fails until the scope ends.
        auto moved = std::move(*first);
        first.reset();
        EXPECT_FALSE(UpdateInProgressGuard::try_acquire());
    }
    // This guard is a temporary and gives the flag back at the end of the statement, leaving it
    // free for later tests in the same process.
    EXPECT_TRUE(UpdateInProgressGuard::try_acquire());
}

TEST(UpdateEndpoints, TheBuiltInDownloadsBaseIsHttpsAndEndsInDownloads) {
    auto settings = update_settings_of_build("1.0.12-beta.1");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_TRUE(settings->downloads_base.starts_with("https://"));
    EXPECT_TRUE(settings->downloads_base.ends_with("/downloads"));
    EXPECT_TRUE(settings->account_base.starts_with("https://"));
    // A built-in key has the fixed form: 113 bytes, one line of 60 Base64
    // characters. A build without one carries nothing.
    if (!embedded::update_signing_public_key().empty()) {
        // 27 for the begin marker and line feed, 61 for the body line and 25 for the end marker
        // line make 113. The 60 Base64 characters hold 44 bytes: a 12-byte prefix and the 32-byte
        // key.
        EXPECT_EQ(settings->public_key_pem.size(), 113u);
    }
    // The version goes into the path exactly as given, so "Beta3" is not turned into "beta.3".
    EXPECT_EQ(expected_installer_url("https://d/downloads", "1.0.13-Beta3", "ab"),
              "https://d/downloads/windows-x64/1.0.13-Beta3/ab/QuorvelWeather-setup.exe");
}

}  // namespace
}  // namespace quorvel::desktop
