// Record answers through the headless host, compared as the text a page receives:
// a record's members arrive in their declared order.

#include <gtest/gtest.h>

#include <regex>

#include "fakes/sntp_server.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;

// Matches the raw answer line against one pattern built around the id, so id 3 gives
// `\{"id":3,"ok":true,"value":...\}`. The caller's pattern is spliced in unchanged and must escape
// its own literal braces.
void expect_answer_text(const test::HostRun& run, int id, const std::string& value_pattern) {
    const std::string text = test::answer_text_for(run, id);
    const std::string pattern =
        R"re(\{"id":)re" + std::to_string(id) + R"re(,"ok":true,"value":)re" + value_pattern + R"re(\})re";
    // regex_match has to consume the whole text, so a member that is added, missing or out of
    // place fails here. Comparing parsed JSON objects would not show the order.
    EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << "answer " << id << ": " << text;
}

TEST(AnswerOrderThroughHost, RecordAnswersKeepTheirMemberOrder) {
    test::FakeSntpServer servers[4];
    json addresses = json::array();
    for (auto& server : servers) addresses.push_back(server.address());
    test::TempDir home;
    // The fakes are the addresses given for ntp-international. They live in the test body, so they
    // still exist while the host runs.
    auto endpoints = test::offline_endpoints_file(home.path(), json{{"ntp-international", addresses}});

    auto run = test::run_ipc_host(
        {
            R"({"id":1,"command":"get_runtime_info"})",
            R"({"id":2,"command":"get_main_window_geometry"})",
            R"({"id":3,"command":"get_app_memory_usage"})",
            R"({"id":4,"command":"get_network_time"})",
            R"({"id":5,"command":"sync_network_time","args":{"strategy":"international"}})",
            R"({"id":6,"command":"get_gq_station_snapshot"})",
        },
        home.path(), {{"QUORVEL_HEADLESS_MONITOR", "1920x1040@1.25"}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;

    const std::string test_key = test::build_paths::trusts_update_test_key ? R"(,"testUpdateKey":true)" : "";
    EXPECT_EQ(test::answer_text_for(run, 1),
              R"({"id":1,"ok":true,"value":{"productName":"QuorvelWeather","version":"1.0.12-beta.1","platform":"windows")" +
                  test_key + "}}");
    // The headless monitor is 1920x1040 at scale 1.25, which gives 1920 / 1.25 = 1536 by 1040 /
    // 1.25 = 832 as the maximum. The expected current height is that same 832.
    EXPECT_EQ(test::answer_text_for(run, 2),
              R"({"id":2,"ok":true,"value":{"current":{"width":1440,"height":832},"maximum":{"width":1536,"height":832}}})");
    expect_answer_text(run, 3, R"re(\{"privateWorkingSetBytes":(\d+|null),"privateCommitBytes":\d+,"workingSetBytes":\d+\})re");
    const std::string snapshot =
        R"re(\{"unixMilliseconds":\d+,"source":"[^"]*","synchronized":(true|false),)re"
        R"re("synchronizedAtUnixMilliseconds":(\d+|null),"correctionMilliseconds":-?\d+,"revision":\d+,)re"
        R"re("strategy":"(auto|china|international)"\})re";
    expect_answer_text(run, 4, snapshot);
    expect_answer_text(run, 5, snapshot);
    // The snapshot pattern accepts either value of synchronized, because request 4 may be answered
    // before or after the sync. Request 5 is the sync itself, so its answer has to say true.
    EXPECT_EQ(test::answer_for(run, 5)["value"]["synchronized"], true) << test::answer_text_for(run, 5);
    expect_answer_text(run, 6,
                       R"re(\{"schemaVersion":1,"generatedAt":\d+,"stations":\[\],)re"
                       R"re("providers":\[\{"id":"globalquake","name":"GlobalQuake","status":"[a-z]+","error":(null|"[^"]*")\}\]\})re");
}

}  // namespace
}  // namespace quorvel
