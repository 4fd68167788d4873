/*
 * Keeps, under one mutex, the back-end listeners by event name and the event names each window's
 * pages subscribed to. deliver_from_page runs a snapshot of an event's listeners with the lock
 * released. The subscription side only records and answers who listens; sending the event to a
 * page is left to the caller.
 */
#include "shell/events.hpp"

#include <nlohmann/json.hpp>

#include "support/logger.hpp"

namespace quorvel::shell {

constexpr Logger kEventsLog{"shell"};

void EventRegistry::add_listener(const std::string& name, EventListener listener) {
    std::lock_guard lock(mutex_);
    listeners_[name].push_back(std::move(listener));
}

void EventRegistry::deliver_from_page(const std::string& window, const std::string& name,
                                      const nlohmann::json& payload) const {
    std::vector<EventListener> targets;
    {
        std::lock_guard lock(mutex_);
        auto found = listeners_.find(name);
        if (found == listeners_.end()) return;
        // Copied so that a listener may itself call add_listener or subscribe without deadlocking
        // on the non-recursive mutex; a listener added meanwhile first hears the next event.
        targets = found->second;
    }
    for (const auto& listener : targets) {
        // A page's event never takes the shell down, whatever a listener does with it.
        try {
            listener(window, payload);
        } catch (const std::exception& error) {
            kEventsLog.line("listener of " + std::string(name) + " failed: " + error.what());
        } catch (...) {
            kEventsLog.line("listener of " + std::string(name) + " failed");
        }
    }
}

void EventRegistry::subscribe(const std::string& window, const std::string& name) {
    std::lock_guard lock(mutex_);
    subscriptions_[window].insert(name);
}

void EventRegistry::unsubscribe(const std::string& window, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = subscriptions_.find(window);
    // The window's entry stays even when its set becomes empty; forget_window removes it.
    if (found != subscriptions_.end()) found->second.erase(name);
}

bool EventRegistry::subscribed(const std::string& window, const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = subscriptions_.find(window);
    return found != subscriptions_.end() && found->second.contains(name);
}

void EventRegistry::forget_window(const std::string& window) {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(window);
}

}  // namespace quorvel::shell
