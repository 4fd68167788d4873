#pragma once
// The shell without a display, for tests and the headless host: calls are
// dispatched, channel messages and events go to sinks, and a plain queue on the
// thread that calls `run` stands in for the main loop.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace quorvel::shell {

class HeadlessShell final : public Shell {
public:
    struct Sinks {
        std::function<void(const std::string& window, ChannelId id, const std::string& message_json)> channel;
        std::function<void(const std::string& window, const std::string& name, const std::string& payload_json)> event;
    };

    // Decides on an exit request: true lets it proceed. Runs on the main thread.
    using ExitRequestHandler = std::function<bool(std::optional<int> code)>;
    // Runs on the main thread once the loop decided to exit.
    using ExitHandler = std::function<void()>;

    explicit HeadlessShell(Sinks sinks);

    void post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) override;
    void emit_event(const std::string& window_label, const std::string& name, std::string payload_json) override;
    void run_on_main(std::function<void()> work) override;
    void request_exit(std::optional<int> code) override;
    std::vector<std::string> window_labels() override;
    Status show_tray(TrayMenu menu, std::function<void(const std::string& item_id)> on_item,
                     std::function<void()> on_activate) override;

    // The tray as last shown (tests), and a click on one of its items.
    std::optional<TrayMenu> tray() const;
    void click_tray_item(const std::string& item_id);

    void open_window(const std::string& label);
    void close_window(const std::string& label);

    void on_exit_requested(ExitRequestHandler handler) { exit_requested_ = std::move(handler); }
    void on_exit(ExitHandler handler) { exit_ = std::move(handler); }

    // Runs queued work on the calling thread until an exit proceeds; answers the exit code.
    int run();

private:
    Sinks sinks_;
    ExitRequestHandler exit_requested_;
    ExitHandler exit_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<TrayMenu> tray_;
    std::function<void(const std::string&)> on_tray_item_;
    std::deque<std::function<void()>> queue_;
    std::set<std::string> windows_{"main"};
    std::optional<int> exit_code_;
};

}  // namespace quorvel::shell
