// The real desktop program under a virtual display: the main page's
// hypocentre worker is fed a synthetic earthquake (the layout of
// tests/hypocentre/synthetic_event.hpp: 139.70° E, 35.60° N, 40 km deep) and
// asks the back end's real estimator for its location through the page.

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "hook_session.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(DesktopHypocentre, TheWorkerLocatesASyntheticEarthquakeWithTheRealEstimator) {
    QUORVEL_SKIP_WITHOUT_DESKTOP_PROGRAM();

    test::TempDir work;
    const fs::path report = work.path() / "hypocentre.jsonl";
    const auto endpoints = test::offline_endpoints_file(work.path());
    ASSERT_EQ(test::run_hook_session(work.path(), "QUORVEL_SELF_TEST_HYPOCENTRE", report, endpoints), 0)
        << test::hook_session_failure(work.path());

    const json line = test::last_report_line(report);
    ASSERT_FALSE(line.is_null()) << test::read_file(work.path() / "program.err");
    EXPECT_EQ(line["window"], "main");
    const json& payload = line["payload"];
    ASSERT_TRUE(payload.contains("events")) << payload.dump();
    EXPECT_EQ(payload["frameErrors"].dump(), "[]") << payload.dump();
    EXPECT_EQ(payload["computeErrors"].dump(), "[]") << payload.dump();
    EXPECT_GT(payload["computeRequests"].get<int>(), 0) << payload.dump();

    const json* located = nullptr;
    for (const auto& event : payload["events"]) {
        if (event["status"] == "candidate" && event["estimate"].is_object()) located = &event;
    }
    ASSERT_NE(located, nullptr) << payload.dump();
    const json& estimate = (*located)["estimate"];
    EXPECT_LE(std::abs(estimate["longitude"].get<double>() - 139.70), 0.2) << payload.dump();
    EXPECT_LE(std::abs(estimate["latitude"].get<double>() - 35.60), 0.2) << payload.dump();
    EXPECT_EQ((*located)["reasons"].dump(),
              R"(["SREV HYP 经验震源估算 · 台站上升时刻拟合","P/S 为经验判别；深度与发震时间可能随新台站修订","震级依据多站 PGA 衰减经验估算"])")
        << payload.dump();
}

}  // namespace
}  // namespace quorvel
