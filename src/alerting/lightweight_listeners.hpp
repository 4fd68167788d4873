#pragma once
// The two front-end events that feed the background EEW handling:
//
// "self-detected-presented" (main page): whether the page presents self-detected
// events itself (`enabled`), the events it knows as active (`events`) and the
// revisions the user hid (`hiddenRevisions`). Each member is applied on its own,
// each under its own hold of the table lock; a malformed member is ignored.
//
// "map-feed-update": {source: "eew", data: <warning section>}. The listener reads
// the section and hands it to one consumer thread, which applies the sections in
// arrival order with `handle_lightweight_eew_event`, so event dispatch never
// waits for the handling. The hand-over queue holds at most 1,024 sections: a
// page that floods the event makes the oldest queued sections drop (the newest is
// the current state), with one line on standard error per overflow.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "alerting/warning_revision.hpp"
#include "support/result.hpp"

namespace quorvel::app {
class App;
}

namespace quorvel::alerting {

inline constexpr std::size_t kMapFeedQueueLimit = 1024;

// A first-in first-out queue of sections with one sender and one receiver.
class MapFeedQueue {
public:
    explicit MapFeedQueue(std::size_t capacity = kMapFeedQueueLimit) : capacity_(capacity) {}

    // `overflow_started`: the queue was full and the oldest section made room, for
    // the first time since the queue last drained; `dropped_oldest`: the same
    // again within that overflow.
    enum class Pushed { queued, overflow_started, dropped_oldest, closed };
    Pushed push(WarningSection section);
    // Waits for the next section; none once the queue is closed and drained.
    std::optional<WarningSection> pop();
    // No more sections will come; a waiting receiver wakes up.
    void close();
    std::size_t size() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WarningSection> sections_;
    bool closed_ = false;
    bool overflowing_ = false;
};

// The sending end: closes the queue when the last holder lets go, which ends the
// consumer thread.
class MapFeedSender {
public:
    MapFeedSender() : queue_(std::make_shared<MapFeedQueue>()) {}
    ~MapFeedSender() { queue_->close(); }
    MapFeedSender(const MapFeedSender&) = delete;
    MapFeedSender& operator=(const MapFeedSender&) = delete;

    const std::shared_ptr<MapFeedQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<MapFeedQueue> queue_;
};

// "self-detected-presented".
void on_lightweight_events_state(app::App& app, const nlohmann::json& payload);

// "map-feed-update": reads the section and queues it (with or without a revision).
void on_map_feed_update(app::App& app, MapFeedQueue& queue, const nlohmann::json& payload);

// The consumer thread's body: applies each queued section until the queue is
// closed. It holds the application weakly and stops when the application is gone.
void run_lightweight_event_consumer(std::shared_ptr<MapFeedQueue> queue, std::weak_ptr<app::App> app);

// Starts the consumer on a detached thread of its own.
Status start_lightweight_event_consumer(const std::shared_ptr<app::App>& app, std::shared_ptr<MapFeedQueue> queue);

}  // namespace quorvel::alerting
