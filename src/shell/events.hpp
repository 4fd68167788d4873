#pragma once
// Events between pages and the back end: back-end listeners of the events pages
// emit, and which windows' pages listen to which back-end events.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace quorvel::shell {

class EventRegistry {
public:
    void add_listener(const std::string& name, EventListener listener);
    // Runs the back-end listeners of `name` on the calling thread.
    void deliver_from_page(const std::string& window, const std::string& name, const nlohmann::json& payload) const;

    // A page of `window` listens to (or stops listening to) the back-end event `name`.
    void subscribe(const std::string& window, const std::string& name);
    void unsubscribe(const std::string& window, const std::string& name);
    bool subscribed(const std::string& window, const std::string& name) const;
    // The page of `window` went away (reload, navigation, window closed).
    void forget_window(const std::string& window);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<EventListener>> listeners_;
    std::map<std::string, std::set<std::string>> subscriptions_;  // window -> event names
};

}  // namespace quorvel::shell
