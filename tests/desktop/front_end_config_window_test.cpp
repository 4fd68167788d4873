// The real desktop program under a virtual display, configured at run time
// without a rebuild: a public map token and a style on a local server in the
// user's frontend.json give the observation map its map; QUORVEL_ENDPOINTS sends
// the page's request for the maker's service to a local fake; a secret token is
// refused on the page with its reason; pages outside the main, settings and
// developer windows (the parked standby page, the lightweight window) get no
// record at all.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/sntp_server.hpp"
#include "desktop_session.hpp"
#include "fixture_map_style.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const front_end_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const front_end_desktop_program = nullptr;
#endif

constexpr const char* kSecretTokenRefusal = "地图客户端只接受以地图服务公开前缀开头的公开访问令牌，不能使用私密令牌。";
constexpr const char* kStrategyPath = "/v1/system/network-time-strategy";

struct Session {
    test::TempDir work;
    fs::path home = work.path() / "home";
    fs::path report = work.path() / "front-end.jsonl";

    void write_front_end_config(const json& file) const {
        test::write_file(home / "config/com.quorvel.weather/frontend.json", file.dump());
    }

    // Runs the program once; `while_running` runs meanwhile and ends by letting
    // the program exit (the hook waits for <report>.done).
    int run(const json& endpoint_overrides, const std::function<void()>& while_running = {}) const {
        const auto endpoints = test::offline_endpoints_file(work.path(), endpoint_overrides);
        const fs::path script = work.path() / "session.sh";
        const std::string prelude = test::desktop_session_prelude(
            home, work.path(), {{"QUORVEL_SELF_TEST_FRONT_END", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
        test::write_file(script, prelude + "exec '" + std::string(front_end_desktop_program) +
                                     "' > program.out 2> program.err\n");
        const std::string command = test::desktop_session_command(script);
        int status = -1;
        std::thread program([&] { status = std::system(command.c_str()); });
        if (while_running) while_running();
        test::write_file(report.string() + ".done", "");
        program.join();
        return status;
    }

    std::string diagnostics() const {
        return test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    }
    std::string program_errors() const { return test::read_file(work.path() / "program.err"); }

    // The report of the page at `path`, or null.
    json page(const std::string& path) const {
        for (const auto& line : test::read_json_lines(report)) {
            if (line["payload"]["page"]["path"] == path) return line;
        }
        return nullptr;
    }
};

// Without a record for them, pages keep their build-time values: checked on the
// parked standby page and the lightweight window's page.
void expect_no_record_outside_the_owning_pages(const Session& session) {
    const json standby = session.page("/lightweight-standby.html");
    ASSERT_TRUE(standby.is_object()) << session.diagnostics();
    EXPECT_EQ(standby["window"], "main");
    EXPECT_EQ(standby["payload"]["page"]["hasRecord"], false) << standby.dump();
    const json lightweight = session.page("/lightweight-eew.html");
    ASSERT_TRUE(lightweight.is_object()) << session.diagnostics();
    EXPECT_EQ(lightweight["window"], "lightweight-preview");
    EXPECT_EQ(lightweight["payload"]["page"]["hasRecord"], false) << lightweight.dump();
}

TEST(DesktopFrontEndConfig, APublicTokenAndLocalStyleMakeTheMapAndThePageReachesTheFakeMakerService) {
    if (!front_end_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(front_end_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    test::FixtureStyleServer style;
    test::FakeMakerService maker;
    maker.script("PUT", kStrategyPath, {.headers = {{"Content-Type", "application/json"}}, .body = "{}"});
    // The page reports the clock's strategy once the clock has synchronised.
    test::FakeSntpServer sntp;
    Session session;
    session.write_front_end_config({{"map-access-token", " pk.eyJ1IjoiZml4dHVyZSJ9.local "}, {"map-style-url", style.style_url()}});

    bool reached = false;
    const int status = session.run(
        {{"page-maker-service", maker.origin()},
         {"ntp-china", json::array({sntp.address()})},
         {"ntp-international", json::array({sntp.address()})},
         // The page policy's test sources: the style server and the fake maker service.
         {"page-connect-sources", json::array({style.origin(), maker.origin()})}},
        [&] { reached = maker.wait_for("PUT", kStrategyPath, 1, test::desktop_session_budget()); });
    ASSERT_EQ(status, 0) << session.diagnostics();

    const json main = session.page("/index.html").is_object() ? session.page("/index.html") : session.page("/");
    ASSERT_TRUE(main.is_object()) << session.diagnostics();
    RecordProperty("report", main.dump());
    EXPECT_EQ(main["window"], "main");
    const json& page = main["payload"]["page"];
    EXPECT_EQ(page["hasRecord"], true) << page.dump();
    EXPECT_EQ(page["tokenGiven"], true) << page.dump();
    EXPECT_EQ(page["members"][0], "map-access-token") << page.dump();
    const json& map = main["payload"]["map"];
    EXPECT_EQ(map["created"], true) << map.dump() << session.program_errors();
    EXPECT_EQ(map["status"], nullptr) << map.dump();
    EXPECT_EQ(map["canvas"], true) << map.dump();
    // The style's one worldview filter was patched: the style came from the local server.
    EXPECT_EQ(map["worldviewLayerCount"], 1) << map.dump();
    EXPECT_GE(style.style_requests(), 1u);

    ASSERT_TRUE(reached) << "no strategy report reached the fake maker service\n" << session.diagnostics();
    const auto reports = maker.requests("PUT", kStrategyPath);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(json::parse(reports.front().body).contains("strategy"), true) << reports.front().body;
    expect_no_record_outside_the_owning_pages(session);
    EXPECT_EQ(session.program_errors().find("front-end configuration"), std::string::npos) << session.program_errors();
    // The record is not written to the program's logs.
    const fs::path logs = session.home / "data/com.quorvel.weather/logs";
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(logs, missing)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(test::read_file(entry.path()).find("fixture"), std::string::npos) << entry.path();
    }
}

TEST(DesktopFrontEndConfig, ASecretTokenAndAnUnreachableStyleAreRefusedAndNamedOnStandardError) {
    if (!front_end_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(front_end_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    Session session;
    // The style, on a loopback port the pages may not connect to, is refused too, at start.
    session.write_front_end_config({{"map-access-token", "sk.eyJ1IjoiZml4dHVyZSJ9.secret"}, {"map-style-url", "http://127.0.0.1:47/style.json"}});
    const int status = session.run({{"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    ASSERT_EQ(status, 0) << session.diagnostics();

    const json main = session.page("/index.html").is_object() ? session.page("/index.html") : session.page("/");
    ASSERT_TRUE(main.is_object()) << session.diagnostics();
    const json& page = main["payload"]["page"];
    EXPECT_EQ(page["hasRecord"], true) << page.dump();
    EXPECT_EQ(page["tokenGiven"], false) << page.dump();
    EXPECT_EQ(page["tokenRefused"], true) << page.dump();
    EXPECT_EQ(main["payload"]["map"]["status"], kSecretTokenRefusal) << main.dump();
    EXPECT_EQ(main["payload"]["map"]["created"], false) << main.dump();

    const std::string errors = session.program_errors();
    EXPECT_NE(errors.find("front-end configuration " + (session.home / "config/com.quorvel.weather/frontend.json").string() +
                          ": member \"map-access-token\" is not a public map token"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("front-end configuration " + (session.home / "config/com.quorvel.weather/frontend.json").string() +
                          ": member \"map-style-url\" names http://127.0.0.1:47, which is not among the pages' connect "
                          "sources (page-connect-sources); the map stays off"),
              std::string::npos)
        << errors;
    EXPECT_EQ(page["styleRefused"], true) << page.dump();
    // The secret itself is written nowhere: not to stderr, not to the page's report.
    EXPECT_EQ(errors.find("eyJ1IjoiZml4dHVyZSJ9"), std::string::npos) << errors;
    EXPECT_EQ(test::read_file(session.report).find("sk.eyJ1"), std::string::npos);
    expect_no_record_outside_the_owning_pages(session);
}

}  // namespace
}  // namespace quorvel
