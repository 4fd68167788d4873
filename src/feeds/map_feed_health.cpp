// The feed-health sweep: windows that are gone lose their channels, overdue EEW
// deliveries go out again, and watched sources whose data stopped are marked stale.

#include <set>

#include <boost/asio/steady_timer.hpp>

#include "feeds/map_feeds.hpp"
#include "support/logger.hpp"
#include "support/runtime.hpp"

namespace quorvel::feeds {

constexpr Logger kHealthLog{"feeds"};

void run_feed_health_sweep(MapFeedHub& hub, shell::Shell& shell, std::int64_t now) {
    hub.with_state([&](MapFeedHubState& state) {
        if (state.channels.empty()) return;
        // Asked under the lock so that a window opened meanwhile cannot lose the
        // channel it just subscribed with.
        const auto labels = shell.window_labels();
        const std::set<std::string> existing(labels.begin(), labels.end());
        std::erase_if(state.channels, [&](const auto& item) { return !existing.contains(item.first); });
    });
    hub.redeliver_overdue_eew(now);

    for (std::string_view watched : kPolledFeedSources) {
        const std::string source(watched);
        if (!hub.source_has_subscribers(source, now)) continue;
        auto entry = hub.copy_feed_entry(source);
        if (!entry || entry->status != FeedHealth::ready || !entry->frame_time) continue;
        if (now - *entry->frame_time <= feed_stale_after_ms(source)) continue;
        // Marked only if nothing was published since the copy was taken.
        hub.mark_feed_interrupted(source, "stale", entry->version, now);
    }
}

namespace {

class FeedHealthTaskImpl final : public FeedHealthTask, public std::enable_shared_from_this<FeedHealthTaskImpl> {
public:
    FeedHealthTaskImpl(std::shared_ptr<shell::Shell> shell, std::shared_ptr<MapFeedHub> hub,
                       std::chrono::milliseconds interval)
        : shell_(std::move(shell)), hub_(std::move(hub)), interval_(interval), timer_(Runtime::instance().io()) {}

    void schedule() {
        timer_.expires_after(interval_);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->stopped_.load()) return;
            self->sweep();
            self->schedule();
        });
    }

    void stop() override { stopped_.store(true); }

private:
    void sweep() {
        try {
            run_feed_health_sweep(*hub_, *shell_, utc_now_ms());
        } catch (const std::exception& error) {
            kHealthLog.line(std::string("failed to check map feed health: ") + error.what());
        }
    }

    std::shared_ptr<shell::Shell> shell_;
    std::shared_ptr<MapFeedHub> hub_;
    std::chrono::milliseconds interval_;
    boost::asio::steady_timer timer_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<FeedHealthTask> spawn_feed_health_task(std::shared_ptr<shell::Shell> shell,
                                                       std::shared_ptr<MapFeedHub> hub,
                                                       std::chrono::milliseconds interval) {
    auto task = std::make_shared<FeedHealthTaskImpl>(std::move(shell), std::move(hub), interval);
    task->schedule();
    return task;
}
}  // namespace quorvel::feeds
