// The update offer in the real desktop program under a virtual display: the
// main page checks the fake maker service, the user confirms, and the back end
// reads the same record from the HTTPS release host (test CA), verifies the
// installer against the build's throw-away key and starts it; the program
// exits. An offer the back end's stricter version reading refuses shows its
// text in the failure notice, and a diagnostics export lands in the Downloads
// folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/maker_service.hpp"
#include "fakes/release_host.hpp"
#include "desktop_session.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
// Named: the unity build puts the desktop tests into one translation unit.
namespace update_window_test {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const update_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const update_desktop_program = nullptr;
#endif

struct UpdateSession {
    test::TempDir work;
    fs::path home = work.path() / "home";
    fs::path downloads = home / "dl";
    fs::path installed = work.path() / "installer-ran";
    test::FakeMakerService maker;
    test::FakeReleaseHost host;

    fs::path report = work.path() / "report.jsonl";

    // Publishes a signed installer (a script that leaves a mark, padded to two
    // batches of segments) for `version` and offers it on both services;
    // `offered` is what the record names. The first batch comes slowly and the
    // second is held until the page has reported a percentage, so the first one
    // is seen on the button.
    void offer(const std::string& version, const std::string& offered) {
        std::string bytes = "#!/bin/sh\necho ran > '" + installed.string() + "'\nexit 0\n#";
        bytes.resize(2 * 1024 * 1024 + 100, 'x');
        const std::string sha = test::sha256_hex_of(bytes);
        const std::string path = "/downloads/windows-x64/" + version + "/" + sha + "/QuorvelWeather-setup.exe";
        host.publish(path, bytes);
        host.publish(path + ".sig", test::sign_with_test_release_key(host.url(path)));
        host.fault([this, path](const test::FakeRequest& request) -> std::optional<test::FakeResponse> {
            const std::string* range = request.header("Range");
            if (request.path != path || !range || *range == "bytes=0-0") return std::nullopt;
            const std::uint64_t start = std::stoull(range->substr(std::string_view("bytes=").size()));
            if (start < 1048576) {
                // The first batch arrives like a slow network's: the program reports
                // progress at most every quarter second, so a batch written sooner
                // than that after the click would show no percentage at all.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                return std::nullopt;
            }
            if (start != 1048576) return std::nullopt;
            const auto deadline = std::chrono::steady_clock::now() + test::desktop_session_budget();
            while (test::read_file(report).find(R"("step":"progress")") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return std::nullopt;
        });
        const json record = {{"allowedVersions", json::array({"1.0.12-beta.1"})},
                             {"latestVersion", offered},
                             {"updateUrl", host.url(path)},
                             {"updateSha256", sha},
                             {"updatedAt", "2026-12-10T08:00:00Z"}};
        const test::FakeResponse answer{.headers = {{"Content-Type", "application/json"}}, .body = record.dump()};
        host.http().route("/v1/app/version-control", answer);
        maker.script("GET", "/v1/app/version-control", answer);
        maker.script("GET", "/v1/app/announcements",
                     {.headers = {{"Content-Type", "application/json"}}, .body = R"({"items":[],"nextCursor":null})"});
    }

    int run() {
        fs::create_directories(downloads);
        const auto endpoints = test::offline_endpoints_file(
            work.path(), {{"page-maker-service", maker.origin()},
                          {"page-connect-sources", json::array({maker.origin()})},
                          {"quorvel-account", host.origin()},
                          {"quorvel-downloads", host.origin() + "/downloads"},
                          {"caFile", test::TestCa::instance().ca_file().string()}});
        const fs::path script = work.path() / "session.sh";
        const std::string prelude = test::desktop_session_prelude(
            home, work.path(),
            {{"QUORVEL_SELF_TEST_UPDATE", report.string()},
             {"QUORVEL_ENDPOINTS", endpoints.string()},
             {"XDG_DOWNLOAD_DIR", downloads.string()}});
        test::write_file(script, prelude + "exec '" + std::string(update_desktop_program) + "' > program.out 2> program.err\n");
        return std::system(test::desktop_session_command(script).c_str());
    }

    std::string diagnostics() const {
        return test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    }

    std::vector<json> steps(const fs::path& report, const std::string& step) const {
        std::vector<json> found;
        for (const auto& line : test::read_json_lines(report)) {
            if (line["kind"] == "update" && line["payload"]["step"] == step) found.push_back(line["payload"]);
        }
        return found;
    }
};

bool ready_to_run(std::string& why) {
    if (!update_desktop_program) why = "the desktop program is not part of this build";
    else if (!fs::exists(update_desktop_program)) why = "the desktop program is not built";
    else if (!test::test_release_key_available()) why = "this build trusts no throw-away update key";
    return why.empty();
}

TEST(DesktopUpdate, AConfirmedOfferIsInstalledFromTheReleaseHostAndTheProgramExits) {
    std::string why;
    if (!ready_to_run(why)) GTEST_SKIP() << why;
    UpdateSession session;
    session.offer("1.0.12-beta.2", "1.0.12-beta.2");
    const fs::path& report = session.report;
    ASSERT_EQ(session.run(), 0) << session.diagnostics();

    const auto offers = session.steps(report, "offer");
    ASSERT_EQ(offers.size(), 1u) << session.diagnostics();
    EXPECT_NE(offers.front()["versions"].get<std::string>().find("1.0.12-beta.2"), std::string::npos) << offers.front();
    const auto progress = session.steps(report, "progress");
    ASSERT_FALSE(progress.empty()) << test::read_file(report);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LT(progress[i - 1]["percent"].get<int>(), progress[i]["percent"].get<int>()) << test::read_file(report);
    }
    // The held batch: the button showed a share below the whole first.
    EXPECT_LT(progress.front()["percent"].get<int>(), 100) << test::read_file(report);
    EXPECT_TRUE(session.steps(report, "failure").empty()) << test::read_file(report);

    // The page asked with its version; the back end read the same record over TLS.
    const auto checks = session.maker.requests("GET", "/v1/app/version-control");
    ASSERT_FALSE(checks.empty());
    EXPECT_NE(checks.front().target.find("version=1.0.12-beta.1"), std::string::npos) << checks.front().target;
    // The installer is started detached: it may finish just after the program.
    const auto deadline = std::chrono::steady_clock::now() + test::desktop_session_budget();
    while (!fs::exists(session.installed) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(test::read_file(session.installed), "ran\n") << session.diagnostics();
}

TEST(DesktopUpdate, AnOfferTheBackEndCannotReadFailsWithItsTextAndAnExportReachesTheDownloads) {
    std::string why;
    if (!ready_to_run(why)) GTEST_SKIP() << why;
    UpdateSession session;
    session.offer("1.0.13", "v1.0.13");
    const fs::path& report = session.report;
    ASSERT_EQ(session.run(), 0) << session.diagnostics();

    const auto failures = session.steps(report, "failure");
    ASSERT_EQ(failures.size(), 1u) << session.diagnostics();
    const json& failure = failures.front();
    EXPECT_EQ(failure["failure"], "更新版本格式无效") << failure;
    EXPECT_FALSE(fs::exists(session.installed));
    ASSERT_TRUE(failure["path"].is_string()) << failure;
    const fs::path written = failure["path"].get<std::string>();
    EXPECT_EQ(written.parent_path(), session.downloads);
    EXPECT_EQ(json::parse(test::read_file(written)), json::parse(failure["record"].get<std::string>()));
}

}  // namespace update_window_test
}  // namespace quorvel
