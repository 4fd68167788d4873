#include "shell/headless_shell.hpp"

namespace quorvel::shell {

HeadlessShell::HeadlessShell(Sinks sinks) : sinks_(std::move(sinks)) {}

void HeadlessShell::post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) {
    {
        std::lock_guard lock(mutex_);
        if (!windows_.contains(window_label)) return;
    }
    if (sinks_.channel) sinks_.channel(window_label, id, message_json);
}

void HeadlessShell::emit_event(const std::string& window_label, const std::string& name, std::string payload_json) {
    std::vector<std::string> targets;
    {
        std::lock_guard lock(mutex_);
        if (window_label.empty()) {
            targets.assign(windows_.begin(), windows_.end());
        } else if (windows_.contains(window_label)) {
            targets.push_back(window_label);
        }
    }
    if (!sinks_.event) return;
    for (const auto& target : targets) sinks_.event(target, name, payload_json);
}

void HeadlessShell::run_on_main(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void HeadlessShell::request_exit(std::optional<int> code) {
    run_on_main([this, code] {
        if (exit_requested_ && !exit_requested_(code)) return;
        std::lock_guard lock(mutex_);
        exit_code_ = code.value_or(0);
    });
}

std::vector<std::string> HeadlessShell::window_labels() {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
}

Status HeadlessShell::show_tray(TrayMenu menu, std::function<void(const std::string& item_id)> on_item,
                                std::function<void()>) {
    std::lock_guard lock(mutex_);
    tray_ = std::move(menu);
    on_tray_item_ = std::move(on_item);
    return {};
}

std::optional<TrayMenu> HeadlessShell::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

void HeadlessShell::click_tray_item(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = on_tray_item_;
    }
    if (handler) run_on_main([handler, item_id] { handler(item_id); });
}

void HeadlessShell::open_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
}

void HeadlessShell::close_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
}

int HeadlessShell::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
            if (exit_code_ && queue_.empty()) break;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
    if (exit_) exit_();
    std::lock_guard lock(mutex_);
    return *exit_code_;
}

}  // namespace quorvel::shell
