#include "shell/headless_shell.hpp"

#include "shell/ipc.hpp"

namespace quorvel::shell {

HeadlessShell::HeadlessShell(Sinks sinks) : sinks_(std::move(sinks)) {
    WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    windows_["main"] = main;
}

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
            for (const auto& [label, _] : windows_) targets.push_back(label);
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
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
}

Status HeadlessShell::show_tray(TrayMenu menu, std::function<void(const std::string& item_id)> on_item,
                                std::function<void()> on_activate) {
    std::lock_guard lock(mutex_);
    tray_ = std::move(menu);
    on_tray_item_ = std::move(on_item);
    on_tray_activate_ = std::move(on_activate);
    return {};
}

Status HeadlessShell::open_window(const WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    if (windows_.contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
    windows_[spec.label] = spec;
    return {};
}

void HeadlessShell::close_window(const std::string& label) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        if (windows_.erase(label) == 0) return;
        last = windows_.empty();
    }
    events_.forget_window(label);
    if (setup_ && setup_->on_window_event) {
        WindowEvent destroyed{label, WindowEventKind::destroyed};
        setup_->on_window_event(destroyed);
    }
    // As on the desktop, closing the last window asks to exit without a code.
    if (last && built()) request_exit(std::nullopt);
}

void HeadlessShell::present_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    found->second.visible = true;
    ++presented_[label];
}

void HeadlessShell::hide_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found != windows_.end()) found->second.visible = false;
}

void HeadlessShell::navigate_window(const std::string& label, const std::string& page) {
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        found->second.page = page;
    }
    events_.forget_window(label);
}

void HeadlessShell::listen(const std::string& name, EventListener listener) {
    events_.add_listener(name, std::move(listener));
}

void HeadlessShell::allow_asset_path(const std::filesystem::path& path) { asset_scope_.allow(path); }

Status HeadlessShell::build(ShellSetup setup) {
    std::lock_guard lock(mutex_);
    if (setup_) return fail("the shell is built already");
    setup_ = std::move(setup);
    windows_.clear();
    return {};
}

int HeadlessShell::run(RunEvents events) {
    exit_requested_ = std::move(events.exit_requested);
    exit_ = std::move(events.exit);
    return run();
}

void HeadlessShell::close_all_windows() {
    std::lock_guard lock(mutex_);
    windows_.clear();
}

void HeadlessShell::call(Invocation invocation) {
    run_on_main([this, invocation = std::move(invocation)]() mutable {
        if (!setup_ || !setup_->permissions) {
            invocation.resolver.reject("the shell is not built");
            return;
        }
        handle_ipc_call(*setup_->permissions, setup_->invoke, std::move(invocation));
    });
}

void HeadlessShell::emit_from_page(const std::string& window, const std::string& name, nlohmann::json payload) {
    run_on_main(
        [this, window, name, payload = std::move(payload)] { events_.deliver_from_page(window, name, payload); });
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

void HeadlessShell::click_tray_icon() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = on_tray_activate_;
    }
    if (handler) run_on_main(handler);
}

std::optional<WindowSpec> HeadlessShell::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

int HeadlessShell::presented_count(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = presented_.find(label);
    return found == presented_.end() ? 0 : found->second;
}

bool HeadlessShell::built() const {
    std::lock_guard lock(mutex_);
    return setup_.has_value();
}

void HeadlessShell::open_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    WindowSpec spec;
    spec.label = label;
    spec.page = "index.html";
    windows_.emplace(label, spec);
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
