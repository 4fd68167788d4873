#pragma once
// A hub, a recording shell and an HTTP client that trusts the test CA, for the
// tests that run the feed tasks against fakes on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/test_ca.hpp"
#include "feeds/feed_async.hpp"
#include "feeds/map_feeds.hpp"
#include "feeds/recording_shell.hpp"
#include "platform/http_client.hpp"
#include "support/clock.hpp"

namespace quorvel::test {

// Polls `done` every 10 ms until it holds or `timeout` passes.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class FeedTaskTest : public ::testing::Test {
protected:
    void TearDown() override { stop_tasks(); }

    // Stops the tasks before the fakes of the test go away.
    void stop_tasks() {
        for (auto& group : groups) EXPECT_TRUE(group->stop());
        groups.clear();
    }

    const std::shared_ptr<feeds::FeedTaskGroup>& keep(std::shared_ptr<feeds::FeedTaskGroup> group) {
        return groups.emplace_back(std::move(group));
    }

    void subscribe(feeds::FeedRequest request, const std::string& window = "main") {
        request.consumer_id = "test";
        auto answer = feeds::subscribe_map_feeds(*hub, window, request, "__CHANNEL__:1",
                                                 shell::Channel(shell, window, 1), utc_now_ms());
        ASSERT_TRUE(answer.ok()) << answer.error();
    }

    // A subscription of `sources` with the observation API at `api_base_url`.
    static feeds::FeedRequest request_for(std::vector<std::string> sources, std::string api_base_url) {
        feeds::FeedRequest request;
        request.sources = std::move(sources);
        request.api_base_url = std::move(api_base_url);
        return request;
    }

    std::optional<feeds::FeedEntry> entry(const std::string& source) { return hub->copy_feed_entry(source); }

    const nlohmann::json& data_of(const std::optional<feeds::FeedEntry>& stored) {
        static const nlohmann::json null;
        return stored ? stored->json_data() : null;
    }

    feeds::SourceMetrics metrics(const std::string& source) {
        return hub->with_state([&](feeds::MapFeedHubState& state) { return state.metrics[source]; });
    }

    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<feeds::MapFeedHub> hub = std::make_shared<feeds::MapFeedHub>();
    std::shared_ptr<HttpClient> http =
        std::make_shared<HttpClient>(HttpClientOptions{.extra_ca_file = TestCa::instance().ca_file()});
    std::vector<std::shared_ptr<feeds::FeedTaskGroup>> groups;
};

}  // namespace quorvel::test
