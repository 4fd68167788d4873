// One envelope text per update, shared by every window it goes to, and handed
// to the shell only once the hub's lock is free.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "feeds/map_feeds.hpp"
#include "shell/shell.hpp"

namespace quorvel::feeds {
namespace {

using nlohmann::json;

constexpr std::int64_t kT0 = 1'704'067'200'000;

// Records the shared texts as they arrive. Each post reads the hub's state on
// the posting thread: a post made while the hub still held its lock would
// never return.
class SharingShell final : public shell::Shell {
public:
    struct Post {
        std::string window;
        std::uint64_t index;
        shell::SharedText text;
        std::uint64_t hub_version;
    };

    MapFeedHub* hub = nullptr;

    void post_to_channel(const std::string&, shell::ChannelId, std::string) override { ADD_FAILURE() << "copied"; }
    void post_shared_numbered_to_channel(const std::string& window, shell::ChannelId, std::uint64_t index,
                                         shell::SharedText text) override {
        const std::uint64_t version = hub->with_state([](MapFeedHubState& state) { return state.version; });
        std::lock_guard lock(mutex_);
        posts_.push_back({window, index, std::move(text), version});
    }
    void emit_event(const std::string&, const std::string&, std::string) override {}
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override { return {}; }
    Status show_tray(shell::TrayMenu, std::function<void(const std::string&)>, std::function<void()>) override {
        return {};
    }

    std::vector<Post> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(posts_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Post> posts_;
};

TEST(HubSharedDelivery, EveryWindowGetsTheSameTextAfterTheLockIsFree) {
    auto sharing = std::make_shared<SharingShell>();
    MapFeedHub hub;
    sharing->hub = &hub;
    const std::vector<std::string> windows = {"main", "map-1", "map-2"};
    for (const auto& window : windows) {
        FeedRequest request;
        request.consumer_id = "c";
        request.sources = {"snet"};
        ASSERT_TRUE(subscribe_map_feeds(hub, window, request, "__CHANNEL__:1", shell::Channel(sharing, window, 1), kT0)
                        .ok());
    }

    hub.publish_feed_update("snet", json{{"n", 1}}, new_feed_status(FeedHealth::ready, std::nullopt, kT0), PublishMode{}, kT0);
    auto posts = sharing->take();
    ASSERT_EQ(posts.size(), windows.size());
    for (std::size_t i = 0; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].window, windows[i]);
        EXPECT_EQ(posts[i].index, 0u);
        EXPECT_EQ(posts[i].text, posts[0].text) << "one text, not a copy per window";
        EXPECT_EQ(posts[i].hub_version, 1u);
    }
    EXPECT_EQ(*posts[0].text,
              R"({"source":"snet","version":1,"data":{"n":1},"health":{"status":"ready","reason":null,)"
              R"("frameTime":1704067200000},"partial":false})");

    // Held back behind the unacknowledged one, then sent on acknowledgement
    // (outside the lock too), numbered after it.
    hub.publish_feed_update("snet", json{{"n", 2}}, new_feed_status(FeedHealth::ready, std::nullopt, kT0), PublishMode{}, kT0);
    EXPECT_TRUE(sharing->take().empty());
    ASSERT_TRUE(acknowledge_map_feed(hub, "map-1", 1, 1).ok());
    posts = sharing->take();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].window, "map-1");
    EXPECT_EQ(posts[0].index, 1u);
    EXPECT_NE(posts[0].text->find(R"("version":2,"data":{"n":2})"), std::string::npos) << *posts[0].text;
}

}  // namespace
}  // namespace quorvel::feeds
