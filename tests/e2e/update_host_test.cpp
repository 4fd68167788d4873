// Installing an update through the headless host, as the update page calls it:
// the maker's account and download services are a release host on 127.0.0.1
// with the test CA, releases are signed with the throw-away key of a test build,
// and the installer is a real shell script that leaves a marker when it runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "fakes/release_host.hpp"
#include "test_support.hpp"

namespace quorvel::embedded {
// An empty key means that the build cannot verify updates, and the tests use this to tell which of
// them apply.
std::string_view update_signing_public_key();
}

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::FakeRequest;
using test::FakeResponse;

// Four segments of 262,144 bytes make 1,048,576, so the one extra byte forces a fifth segment that
// is a single byte long.
constexpr std::size_t kInstallerSize = 1'048'577;

// The progress channel is passed as text, such as __CHANNEL__:7, and progress lines then come back
// marked with channel 7.
std::string install_line(int id, const std::string& version, int channel = 7) {
    return json{{"id", id},
                {"command", "install_app_update"},
                {"args", {{"expectedVersion", version}, {"onProgress", "__CHANNEL__:" + std::to_string(channel)}}}}
        .dump();
}

// Looks in the folder itself and not below it. The folder must exist, as the iterator throws
// otherwise.
std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("quorvel-weather-update-")) found.push_back(entry.path());
    }
    return found;
}

// Every test gets a release host, a home and a host process pointed at both. offer() publishes an
// installer with its signature and names it in the policy, and tests then spoil one part of that
// and call install_error(). The session is declared last, so it is destroyed before the release
// host and the home it uses.
class UpdateThroughHost : public testing::Test {
protected:
    void SetUp() override {
        // TMPDIR points the host at this folder, so it has to exist before the session starts.
        // Being private to the test, it holds no installers from elsewhere that leftovers() could
        // count.
        fs::create_directories(temporary());
        // The release host chooses its address when it is built, so the endpoints can be written
        // only now. The account and download services share it, and the CA file lets its
        // certificate be verified.
        endpoints_ = test::offline_endpoints_file(
            home_.path(), json{{"quorvel-account", host_.origin()},
                               {"quorvel-downloads", host_.origin() + "/downloads"},
                               {"caFile", test::TestCa::instance().ca_file().string()}});
        session_.emplace(home_.path(), std::map<std::string, std::string>{{"QUORVEL_ENDPOINTS", endpoints_.string()},
                                                                          {"TMPDIR", temporary().string()}});
    }

    fs::path temporary() const { return home_.path() / "tmp"; }

    std::string path_of(const std::string& version, const std::string& bytes) {
        // The path contains the version and the SHA-256 of the content, so changing either gives a
        // different address.
        return "/downloads/windows-x64/" + version + "/" + test::sha256_hex_of(bytes) + "/QuorvelWeather-setup.exe";
    }

    // Publishes a signed installer and offers it; answers its path on the host.
    std::string offer(const std::string& version, std::shared_ptr<const std::string> bytes) {
        const std::string path = path_of(version, *bytes);
        host_.publish(path, bytes);
        // The signature covers the URL and not the file. Since the URL contains the file's hash,
        // this still ties the signature to the content, and it can be checked before anything is
        // downloaded.
        host_.publish(path + ".sig", test::sign_with_test_release_key(host_.url(path)));
        set_policy({{"latestVersion", version}, {"updateUrl", host_.url(path)},
                    {"updateSha256", test::sha256_hex_of(*bytes)}});
        return path;
    }

    void set_policy(const json& policy) {
        host_.http().route("/v1/app/version-control", FakeResponse{.body = policy.dump()});
    }

    json answer(int id, std::chrono::milliseconds timeout = 60s) {
        // The answer may already have been read while another id was awaited, so the lines seen so
        // far are searched before waiting for new ones.
        for (const auto& seen : session_->seen()) {
            if (seen.value("id", -1) == id) return seen;
        }
        auto line = session_->wait_for([id](const json& l) { return l.value("id", -1) == id; }, timeout);
        EXPECT_FALSE(line.is_null()) << "no answer " << id << "; host said: " << session_->standard_error();
        return line;
    }

    std::string error_of(int id) {
        auto line = answer(id);
        // An unexpected success is returned with a mark, so the comparison fails and shows the
        // answer.
        return line.value("ok", true) ? "(ok) " + line.dump() : line.value("error", "");
    }

    std::string install_error(int id, const std::string& version) {
        session_->send(install_line(id, version));
        auto error = error_of(id);
        // Checked after every refusal made through this function, so each fault is also a test
        // that the host tidied up.
        EXPECT_TRUE(leftovers(temporary()).empty()) << "left behind after: " << error;
        return error;
    }

    test::TempDir home_;
    test::FakeReleaseHost host_;
    fs::path endpoints_;
    std::optional<test::IpcHostSession> session_;
};

// Installations that run to the signature check need the throw-away key a test
// build trusts (QUORVEL_UPDATE_TEST_KEY).
class SignedUpdateThroughHost : public UpdateThroughHost {
protected:
    void SetUp() override {
        // The skip returns from here, so no session is started for a test that will not run.
        if (!test::test_release_key_available()) GTEST_SKIP() << "the build trusts no test key to sign with";
        UpdateThroughHost::SetUp();
    }
};

TEST_F(UpdateThroughHost, ABuildWithoutAReleaseKeyRefusesToInstall) {
    // The opposite condition to the signed tests: this one needs a build without any key.
    if (!embedded::update_signing_public_key().empty()) GTEST_SKIP() << "the build carries a key";
    const std::string script = "#!/bin/sh\nexit 0\n";
    offer("1.0.13", std::make_shared<const std::string>(script));
    EXPECT_EQ(install_error(1, "1.0.13"), "更新签名公钥尚未配置");
    // The missing key is noticed before the policy is even requested.
    EXPECT_EQ(host_.http().request_count("/v1/app/version-control"), 0u);
}

TEST_F(SignedUpdateThroughHost, DownloadsInRangesRunsTheInstallerAndExits) {
    const fs::path marker = home_.path() / "installer-ran";
    // The final # turns the padding that follows into a shell comment, so the script can be filled
    // up to the exact size and still run.
    std::string script = "#!/bin/sh\necho ran > '" + marker.string() + "'\nexit 0\n#";
    script.resize(kInstallerSize, 'x');
    auto bytes = std::make_shared<const std::string>(script);
    const std::string path = offer("1.0.13", bytes);

    // Ranges take 0.4 s, so the second call comes while the first downloads and
    // progress is due before the batch is written; one segment fails twice first.
    std::mutex mutex;
    int flaky_failures = 0;
    // Returning nothing leaves the request to the published file. The probe for bytes=0-0 takes
    // that way and is not delayed.
    host_.fault([&, bytes](const FakeRequest& request) -> std::optional<FakeResponse> {
        const std::string* range = request.header("Range");
        if (!range || *range == "bytes=0-0") return std::nullopt;
        if (*range == "bytes=262144-524287") {
            // Segments are requested in parallel, so the counter can be reached from several
            // requests at once.
            std::lock_guard lock(mutex);
            // The counter is compared before it is raised: requests one and two see 0 and 1 and
            // fail, and the third sees 2 and is served.
            if (flaky_failures++ < 2) return FakeResponse{.status = 502, .body = "bad gateway"};
        }
        auto ranged = test::ranged_answer(bytes, range);
        ranged.delay = 400ms;
        return ranged;
    });

    session_->send(install_line(1, "1.0.13"));
    // Two requests for the installer mean the probe is done and a segment is on its way, so the
    // first installation is certainly running when the second call is sent.
    ASSERT_TRUE(host_.http().wait_for_requests(path, 2, 30s));
    // The second call uses channel 8, so progress from it would be told apart from that of the
    // first.
    session_->send(install_line(2, "1.0.13", 8));
    answer(2);
    // The raw line has to be read right after the wait, before another line takes its place.
    EXPECT_EQ(session_->last_line_text(), R"({"id":2,"ok":false,"error":"更新正在进行中"})");
    answer(1);
    EXPECT_EQ(session_->last_line_text(), R"({"id":1,"ok":true,"value":{"status":"installing","path":null,"backupPath":null}})");

    // The second call's refusal came before the first call's answer.
    std::vector<std::string> progress;
    bool first_answered = false;
    for (const auto& line : session_->seen()) {
        if (line.value("id", 0) == 1) first_answered = true;
        if (line.contains("channel")) {
            // Progress on channel 8 would mean that the refused call had started work.
            EXPECT_EQ(line["channel"], 7);
            progress.push_back(line["message"].dump());
        }
        if (line.value("id", 0) == 2) {
            EXPECT_FALSE(first_answered);
        }
    }
    ASSERT_GE(progress.size(), 3u);
    // The pairs are bytes received and total size. The first report comes at 64 KiB, and the full
    // size is reported twice at the end.
    EXPECT_EQ(progress.front(), "[65536,1048577]");
    EXPECT_EQ(progress[progress.size() - 2], "[1048577,1048577]");
    EXPECT_EQ(progress.back(), "[1048577,1048577]");

    auto ranges = host_.ranges_requested(path);
    // The eight requests are one probe, six in the batch of four segments with its two repeats,
    // and one for the last byte.
    ASSERT_EQ(ranges.size(), 8u);
    EXPECT_EQ(ranges.front(), "bytes=0-0");
    // Requests made in parallel arrive in no fixed order, so the batch is compared without regard
    // to it. Duplicates still count, which is how the two repeats show up.
    std::multiset<std::string> batch(ranges.begin() + 1, ranges.begin() + 7);
    EXPECT_EQ(batch, (std::multiset<std::string>{"bytes=0-262143", "bytes=262144-524287", "bytes=262144-524287",
                                                 "bytes=262144-524287", "bytes=524288-786431",
                                                 "bytes=786432-1048575"}));
    // The fifth segment is requested after the batch of four has finished, retries included.
    EXPECT_EQ(ranges.back(), "bytes=1048576-1048576");

    // The installer ran as a child of its own and is left where it was written.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // The answer says installing and does not wait for the script to finish, which is why the
    // marker had to be polled for.
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(test::read_file(marker), "ran\n");
    auto left = leftovers(temporary());
    // Unlike after a refusal, the file stays after a success, because the installer is running
    // from it.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(test::read_file(left.front()), script);
    EXPECT_EQ(session_->finish(), 0);
}

TEST_F(SignedUpdateThroughHost, RefusesWhatDoesNotVerifyAndLeavesNoFileBehind) {
    // Line breaks after the object are valid JSON, so padding changes the size and nothing else.
    // 131,073 bytes is one over 128 KiB and is refused for its size. At exactly 131,072 the policy
    // is read, and the call fails because it offers 1.0.14 and not 1.0.13.
    const std::string head = R"({"latestVersion":"1.0.14","updateUrl":null})";
    host_.http().route("/v1/app/version-control", FakeResponse{.body = head + std::string(131'073 - head.size(), '\n')});
    EXPECT_EQ(install_error(1, "1.0.13"), "更新策略超过大小限制");
    host_.http().route("/v1/app/version-control", FakeResponse{.body = head + std::string(131'072 - head.size(), '\n')});
    EXPECT_EQ(install_error(2, "1.0.13"), "版本信息已变化，请重新检查更新");

    // Here the offered and the expected version agree, so the refusal comes from the comparison
    // with the running version.
    set_policy({{"latestVersion", "1.0.12-alpha.9"}});
    EXPECT_EQ(install_error(3, "1.0.12-alpha.9"), "只能安装比当前版本新的更新");
    // The form beta01 is refused as a version, while beta.3 below is read and merely differs from
    // the expected beta.2.
    set_policy({{"latestVersion", "1.0.13-beta01"}});
    EXPECT_EQ(install_error(4, "1.0.13-beta01"), "更新版本格式无效");
    set_policy({{"latestVersion", "1.0.13-beta.3"}});
    EXPECT_EQ(install_error(5, "1.0.13-beta.2"), "版本信息已变化，请重新检查更新");

    // 600,000 bytes make three segments, so the middle one can be spoiled below.
    auto bytes = std::make_shared<const std::string>(std::string(600'000, 'q'));
    const std::string path = offer("1.0.13", bytes);
    const std::string url = host_.url(path);
    // Version and hash are right and the URL has just one slash too many, so it must match the
    // expected address exactly.
    set_policy({{"latestVersion", "1.0.13"}, {"updateUrl", url + "/"}, {"updateSha256", test::sha256_hex_of(*bytes)}});
    EXPECT_EQ(install_error(6, "1.0.13"), "更新地址与版本、平台或校验值不符");

    set_policy({{"latestVersion", "1.0.13"}, {"updateUrl", url}, {"updateSha256", test::sha256_hex_of(*bytes)}});
    host_.http().route(path + ".sig", FakeResponse{.status = 404, .body = "no signature"});
    EXPECT_EQ(install_error(7, "1.0.13"), "无法获取安装包发布签名");
    host_.publish(path + ".sig", test::sign_with_test_release_key(url) + "!");
    EXPECT_EQ(install_error(8, "1.0.13"), "安装包发布签名验证失败，已取消更新");
    // This signature is made with the right key but over the file's bytes and not its URL, so it
    // must fail like a damaged one.
    host_.publish(path + ".sig", test::sign_with_test_release_key(*bytes));
    EXPECT_EQ(install_error(9, "1.0.13"), "安装包发布签名验证失败，已取消更新");
    // The count includes the one-byte probe, so the signature is checked before the very first
    // request for the file.
    EXPECT_EQ(host_.http().request_count(path), 0u);  // nothing unverified was downloaded

    // Restores a valid signature, so the faults below are met in the download itself.
    host_.publish(path + ".sig", test::sign_with_test_release_key(url));
    host_.fault([bytes](const FakeRequest& request) -> std::optional<FakeResponse> {
        const std::string* range = request.header("Range");
        // Passing no range answers with the whole file where one segment was requested. Accepting
        // that would put the wrong bytes in the segment's place.
        if (range && *range == "bytes=262144-524287") return test::ranged_answer(bytes, nullptr);
        return std::nullopt;
    });
    EXPECT_EQ(install_error(10, "1.0.13"),
              "读取更新安装包失败：下载分段失败（已重试）：服务器返回的下载分段不匹配");
    auto ranges = host_.ranges_requested(path);
    // One attempt and two repeats, after which the installation gives up.
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=262144-524287"), 3);

    host_.fault([path](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (request.path != path) return std::nullopt;
        // The declared length is one byte over 512 MiB while the body is just 4096 bytes, so the
        // refusal must rest on the declared length.
        return FakeResponse{.body = std::string(4096, 'x'), .content_length = 536'870'913};
    });
    EXPECT_EQ(install_error(11, "1.0.13"), "更新安装包超过 512 MB 安全限制");
    host_.fault([path](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (request.path != path) return std::nullopt;
        // The asterisk in Content-Range stands for an unknown total. Without a size the host can
        // neither apply its limit nor divide the file into segments.
        return FakeResponse{.status = 206, .headers = {{"Content-Range", "bytes 0-0/*"}}, .body = "q"};
    });
    EXPECT_EQ(install_error(12, "1.0.13"), "服务器返回的安装包大小无效或超过 512 MB 安全限制");

    // A call whose channel reference is malformed fails on its arguments and
    // leaves the installation free for the next call.
    session_->send(R"({"id":13,"command":"install_app_update","args":{"expectedVersion":"1.0.13","onProgress":"7"}})");
    EXPECT_TRUE(error_of(13).starts_with("invalid args `onProgress` for command `install_app_update`"));
    // The last fault is still in place, so getting its message again shows that the call went all
    // the way to the download. Had call 13 left the installation marked as running, the answer
    // would be the one for an update in progress.
    EXPECT_EQ(install_error(14, "1.0.13"), "服务器返回的安装包大小无效或超过 512 MB 安全限制");
    EXPECT_EQ(session_->finish(), 0);
}

}  // namespace
}  // namespace quorvel
