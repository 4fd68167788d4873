/*
 * Turns two front-end payloads into changes of the lightweight state. Presented events are applied
 * at once on the calling thread, to the flag and the self-detected table. Warning sections go
 * through a bounded queue instead, which a detached thread empties into the revision handler. One
 * mutex guards the queue's contents and both its flags, and closing it ends that thread after the
 * sections already waiting have been handed out.
 */
#include "alerting/lightweight_listeners.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerting/eew_service_records.hpp"
#include "alerting/lightweight_events.hpp"
#include "alerting/lightweight_state.hpp"
#include "alerting/self_detected_table.hpp"
#include "core/app.hpp"
#include "app/lifecycle.hpp"
#include "support/clock.hpp"

namespace quorvel::alerting {
namespace {

// Null means the key is missing; a key that holds JSON null gives a pointer to that null value.
const nlohmann::json* payload_member(const nlohmann::json& payload, const char* key) {
    auto found = payload.find(key);
    return found == payload.end() ? nullptr : &*found;
}

void apply_presented_flag(LightweightModeState& state, bool enabled) {
    // `exchange` returns the old value, so the generation moves only on a real change: off, on, on
    // raises it once.
    if (state.selfDetectedEnabled.exchange(enabled) != enabled) ++state.selfDetectedGeneration;
    if (!enabled) {
        auto table = state.selfDetected.lock_even_if_poisoned();
        clear_active_events(*table);
    }
}

void apply_presented_events(LightweightModeState& state, const nlohmann::json& value) {
    // A list over the limit is refused before any of it is read.
    if (value.is_array() && value.size() > kSelfDetectedListLimit) return;
    auto events = read_event_list(value);
    // The test above covers arrays only, so the count is checked again on what was read.
    if (!events || events->size() > kSelfDetectedListLimit) return;
    for (const auto& event : *events) {
        // One invalid event refuses the whole list. This happens before the lock is taken, so the
        // table is left untouched.
        if (!eew_event_is_valid(event)) return;
    }
    const std::int64_t now = utc_now_ms();
    auto table = state.selfDetected.lock_even_if_poisoned();
    (void)update_active_eew_events(*table, *events, now, false);
}

// Keeps the hidden ids whose revision is the one the table holds for them.
void apply_hidden_revisions(LightweightModeState& state, const nlohmann::json& value) {
    if (!value.is_array() || value.size() > kSelfDetectedListLimit) return;
    auto table = state.selfDetected.lock_even_if_poisoned();
    std::vector<std::string> kept;
    for (const auto& element : value) {
        auto hidden = read_hidden_revision(element);
        // An unreadable element is skipped by itself; the others still count.
        if (!hidden) continue;
        auto mark = table->marks.find(hidden->first);
        // An id hidden at revision 2 is not kept when the table holds revision 3 for it, or has no
        // mark for it.
        if (mark != table->marks.end() && mark->second.revision == hidden->second) kept.push_back(hidden->first);
    }
    replace_hidden_ids(*table, kept);
}

}  // namespace

MapFeedQueue::Pushed MapFeedQueue::push(WarningSection section) {
    Pushed outcome = Pushed::queued;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return Pushed::closed;
        // With room for 1,024, the 1,025th waiting section pushes out the first and reports
        // `overflow_started`; further ones report `dropped_oldest` until the queue has been
        // emptied.
        if (sections_.size() >= capacity_) {
            sections_.pop_front();
            outcome = overflowing_ ? Pushed::dropped_oldest : Pushed::overflow_started;
            overflowing_ = true;
        }
        sections_.push_back(std::move(section));
    }
    // Notified after the lock is released, so the woken receiver does not run straight into a held
    // mutex.
    ready_.notify_one();
    return outcome;
}

std::optional<WarningSection> MapFeedQueue::pop() {
    std::unique_lock lock(mutex_);
    // The condition covers a section pushed before the wait began as well as wake-ups without
    // cause.
    ready_.wait(lock, [this] { return closed_ || !sections_.empty(); });
    // Past the wait, empty can only mean closed. A closed queue that still has sections keeps
    // handing them out.
    if (sections_.empty()) return std::nullopt;
    WarningSection section = std::move(sections_.front());
    sections_.pop_front();
    // Only a full drain ends the overflow, so a queue that hovers around its limit is reported
    // once and not on each drop.
    if (sections_.empty()) overflowing_ = false;
    return section;
}

void MapFeedQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::size_t MapFeedQueue::size() const {
    std::lock_guard lock(mutex_);
    return sections_.size();
}

void on_lightweight_events_state(app::App& app, const nlohmann::json& payload) {
    auto state = app.state<LightweightModeState>();
    if (!state || !payload.is_object()) return;
    if (auto enabled = payload_member(payload, "enabled"); enabled && enabled->is_boolean()) {
        apply_presented_flag(*state, enabled->get<bool>());
    }
    // The order matters: the flag comes first, so a false clears the table before this list is
    // applied, and the hidden ids below are checked against the marks as this list left them.
    if (auto events = payload_member(payload, "events")) apply_presented_events(*state, *events);
    if (auto hidden = payload_member(payload, "hiddenRevisions")) apply_hidden_revisions(*state, *hidden);
}

void on_map_feed_update(app::App& app, MapFeedQueue& queue, const nlohmann::json& payload) {
    if (!payload.is_object()) return;
    auto source = payload_member(payload, "source");
    if (!source || !source->is_string() || source->get_ref<const std::string&>() != "eew") return;
    auto data = payload_member(payload, "data");
    // A missing `data` is read as JSON null, and the reader decides whether that makes a section.
    auto section = read_warning_section(data ? *data : nlohmann::json(nullptr));
    if (!section) return;
    // The other outcomes, a closed queue included, pass without a message.
    if (queue.push(std::move(section).value()) == MapFeedQueue::Pushed::overflow_started) {
        app::report_error_line(app, "failed to queue map-feed-update: " + std::to_string(kMapFeedQueueLimit) +
                                        " sections waiting, the oldest are dropped");
    }
}

void run_lightweight_event_consumer(std::shared_ptr<MapFeedQueue> queue, std::weak_ptr<app::App> app) {
    while (auto section = queue->pop()) {
        // Locked anew for each section, so the thread does not keep the application alive while it
        // waits, yet holds it during the handling.
        auto handle = app.lock();
        if (!handle) return;
        handle_lightweight_eew_event(handle, section->data);
    }
}

Status start_lightweight_event_consumer(const std::shared_ptr<app::App>& app, std::shared_ptr<MapFeedQueue> queue) {
    try {
        // The thread gets its own share of the queue, which therefore outlives the sender. A
        // thread that cannot be started throws, and the caller gets that as a failed status.
        std::thread(run_lightweight_event_consumer, std::move(queue), std::weak_ptr<app::App>(app)).detach();
    } catch (const std::system_error& error) {
        return fail(std::string("failed to start the lightweight event consumer: ") + error.what());
    }
    return {};
}

}  // namespace quorvel::alerting
