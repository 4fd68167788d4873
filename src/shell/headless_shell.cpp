/*
 * Keeps windows, tray, monitor and injected failures as plain data under one mutex, and runs
 * queued work on the thread inside `run`. Direct window operations change the data at once on the
 * calling thread, while simulated user actions, page calls and exit requests go through the queue.
 * Sinks and handlers are called after the mutex is released, because it is not recursive and they
 * may call back into the shell. `build` stores the handlers that the queued work later consults.
 */
#include "shell/headless_shell.hpp"

#include <cmath>
#include <limits>

#include "shell/asset_protocol.hpp"
#include "shell/ipc.hpp"

namespace quorvel::shell {

// Seeds the window "main" so the shell is usable before `build`, which removes it again.
// `physical` is used without the lock here because no other thread can have the object yet.
HeadlessShell::HeadlessShell(Sinks sinks) : sinks_(std::move(sinks)) {
    WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.environment = environment_;
    windows_["main"] = Window{main, WindowLook{physical(main.width, main.height)}};
}

std::optional<Error> HeadlessShell::injected_failure(const std::string& operation) const {
    auto found = failures_.find(operation);
    if (found == failures_.end()) return std::nullopt;
    return fail(found->second);
}

// Turns logical into physical pixels, rounding halves away from zero: 801 at a scale of 1.5 is
// 1201.5 and becomes 1202. The cap is applied while the value is still a double, since converting
// one beyond the 32-bit range is undefined.
PixelSize HeadlessShell::physical(std::uint32_t width, std::uint32_t height) const {
    auto scale = [&](std::uint32_t logical) {
        double value = std::round(logical * scale_factor());
        return static_cast<std::uint32_t>(std::min(value, double(std::numeric_limits<std::uint32_t>::max())));
    };
    return {scale(width), scale(height)};
}

void HeadlessShell::report_window(const std::string& label, const char* action, const std::string& page) {
    if (sinks_.window) sinks_.window(label, action, page_url(page));
}

void HeadlessShell::give_focus(const std::string& label) {
    // One pass sets the flag on the match and clears it on the others, so at most one window is
    // focused afterwards.
    for (auto& [other, window] : windows_) window.spec.focused = other == label;
}

// The shared path of the window operations that tests can make fail. An injected failure is looked
// up before the window, so it wins even for an unknown label. `work` runs with `mutex_` held and
// must not call a method that locks it or reports to a sink; callers report after this returns.
template <class Work>
auto HeadlessShell::with_window(const std::string& label, const std::string& operation, Work work)
    -> decltype(work(std::declval<Window&>())) {
    std::lock_guard lock(mutex_);
    if (auto failure = injected_failure(operation)) return *failure;
    auto found = windows_.find(label);
    if (found == windows_.end()) return fail("window not found");
    return work(found->second);
}

// Messages for a window that does not exist are dropped silently. The lock covers the lookup
// alone, so the window may be closed by another thread before the sink hears the message.
void HeadlessShell::post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) {
    {
        std::lock_guard lock(mutex_);
        if (!windows_.contains(window_label)) return;
    }
    if (sinks_.channel) sinks_.channel(window_label, id, message_json);
}

// Behaves as `post_to_channel`, except that the index is ignored and a null text is dropped.
void HeadlessShell::post_shared_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t,
                                                    SharedText message_json) {
    if (!message_json) return;
    {
        std::lock_guard lock(mutex_);
        if (!windows_.contains(window_label)) return;
    }
    if (sinks_.channel) sinks_.channel(window_label, id, *message_json);
}

void HeadlessShell::emit_event(const std::string& window_label, const std::string& name, std::string payload_json) {
    std::vector<std::string> targets;
    {
        std::lock_guard lock(mutex_);
        // An empty label means a broadcast. The labels are copied under the lock so that the sink
        // can be called without it, even if it opens or closes windows.
        if (window_label.empty()) {
            for (const auto& [label, _] : windows_) targets.push_back(label);
        } else if (windows_.contains(window_label)) {
            targets.push_back(window_label);
        }
    }
    if (!sinks_.event) return;
    for (const auto& target : targets) sinks_.event(target, name, payload_json);
}

// May be called from any thread, including from work that is already running; the new work then
// waits its turn at the back of the queue.
void HeadlessShell::run_on_main(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

// Queued, so the handler decides on the main thread and without the lock. A refusal leaves the
// loop running. Otherwise the code is stored, with 0 standing in for none, and `run` stops once
// the queue is empty.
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

// The duplicate check and the insertion share one lock, so two threads cannot both open the same
// label. The sink hears "open" first, then "show" if the window starts visible.
Status HeadlessShell::open_window(const WindowSpec& spec) {
    {
        std::lock_guard lock(mutex_);
        if (auto failure = injected_failure("open")) return *failure;
        if (windows_.contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
        open_window_locked(spec);
    }
    report_window(spec.label, "open", spec.page);
    if (spec.visible) report_window(spec.label, "show", spec.page);
    return {};
}

void HeadlessShell::open_window_locked(const WindowSpec& spec) {
    // A negative size counts as 0 for the physical size, so a width of -5 gives 0 pixels; the spec
    // keeps the value it was given.
    auto width = static_cast<std::uint32_t>(std::max(spec.width, 0));
    auto height = static_cast<std::uint32_t>(std::max(spec.height, 0));
    windows_[spec.label] = Window{spec, WindowLook{physical(width, height)}};
    windows_[spec.label].look.centered = spec.centered;
    if (!spec.environment) windows_[spec.label].spec.environment = environment_;
    // A window that opens hidden, or does not ask for focus, leaves the focus where it was.
    if (spec.visible && spec.focused) {
        give_focus(spec.label);
    } else {
        windows_[spec.label].spec.focused = false;
    }
}

// The window is erased first, so the sink and the window-event handler already find it gone when
// they are told. An unknown label does nothing, which makes a second close harmless. `last` is
// taken under the same lock as the erase, so it describes the state right after this removal.
void HeadlessShell::close_window(const std::string& label) {
    bool last = false;
    std::string page;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        page = found->second.spec.page;
        windows_.erase(found);
        last = windows_.empty();
    }
    report_window(label, "close", page);
    events_.forget_window(label);
    if (setup_ && setup_->on_window_event) {
        WindowEvent destroyed{label, WindowEventKind::destroyed};
        setup_->on_window_event(destroyed);
    }
    // As on the desktop, closing the last window asks to exit without a code.
    if (last && built()) request_exit(std::nullopt);
}

// Bringing a window forward shows, restores and focuses it in one step and counts it in
// `presented_`. It does not consult injected failures, unlike `focus_window`.
void HeadlessShell::present_window(const std::string& label) {
    std::string page;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        found->second.spec.visible = true;
        found->second.look.minimized = false;
        give_focus(label);
        ++presented_[label];
        page = found->second.spec.page;
    }
    report_window(label, "show", page);
}

// The status is dropped, so an injected "set-visible" failure leaves the window as it was without
// telling the caller.
void HeadlessShell::hide_window(const std::string& label) { (void)set_window_visible(label, false); }

// Ignores an unknown label and injected failures; `load_window_page` makes the same change but
// answers both as errors.
void HeadlessShell::navigate_window(const std::string& label, const std::string& page) {
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        found->second.spec.page = page;
    }
    events_.forget_window(label);
    report_window(label, "navigate", page);
}

Result<bool> HeadlessShell::is_window_visible(const std::string& label) {
    return with_window(label, "is-visible", [](Window& window) -> Result<bool> { return window.spec.visible; });
}

Result<bool> HeadlessShell::is_window_focused(const std::string& label) {
    return with_window(label, "is-focused", [](Window& window) -> Result<bool> { return window.spec.focused; });
}

Result<std::string> HeadlessShell::window_address(const std::string& label) {
    return with_window(label, "address",
                       [](Window& window) -> Result<std::string> { return page_url(window.spec.page); });
}

Result<double> HeadlessShell::window_scale_factor(const std::string& label) {
    return with_window(label, "scale-factor", [this](Window&) -> Result<double> { return scale_factor(); });
}

Result<PixelSize> HeadlessShell::window_inner_size(const std::string& label) {
    return with_window(label, "inner-size", [](Window& window) -> Result<PixelSize> { return window.look.inner; });
}

Result<PixelSize> HeadlessShell::window_outer_size(const std::string& label) {
    // A headless window has no frame: its outer size is its inner size.
    return with_window(label, "outer-size", [](Window& window) -> Result<PixelSize> { return window.look.inner; });
}

// An explicit position ends the centred state, as does `set_window_size`; `center_window` sets it
// again but keeps the last position.
Status HeadlessShell::set_window_position(const std::string& label, std::int32_t x, std::int32_t y) {
    return with_window(label, "position", [&](Window& window) -> Status {
        window.look.position = std::make_pair(x, y);
        window.look.centered = false;
        return {};
    });
}

Result<std::optional<MonitorArea>> HeadlessShell::window_monitor(const std::string& label) {
    return with_window(label, "monitor", [this](Window&) -> Result<std::optional<MonitorArea>> { return monitor_; });
}

Result<std::optional<MonitorArea>> HeadlessShell::primary_monitor() {
    std::lock_guard lock(mutex_);
    if (auto failure = injected_failure("primary-monitor")) return *failure;
    return monitor_;
}

// Hiding also takes the focus away, while showing does not give it back. The page is copied out
// under the lock so the sink can be told after it is released, and a failed operation reports
// nothing.
Status HeadlessShell::set_window_visible(const std::string& label, bool visible) {
    std::string page;
    auto done = with_window(label, "set-visible", [&](Window& window) -> Status {
        window.spec.visible = visible;
        if (!visible) window.spec.focused = false;
        page = window.spec.page;
        return {};
    });
    if (done) report_window(label, visible ? "show" : "hide", page);
    return done;
}

Status HeadlessShell::unminimize_window(const std::string& label) {
    return with_window(label, "unminimize", [](Window& window) -> Status {
        window.look.minimized = false;
        return {};
    });
}

// Asking for focus on a hidden or minimised window succeeds without changing anything;
// `present_window` is the call that shows and restores it first.
Status HeadlessShell::focus_window(const std::string& label) {
    return with_window(label, "focus", [&](Window& window) -> Status {
        if (window.spec.visible && !window.look.minimized) give_focus(label);
        return {};
    });
}

// The registry forgets the window before the sink hears of the new page, and neither happens if
// the operation failed.
Status HeadlessShell::load_window_page(const std::string& label, const std::string& page) {
    auto loaded = with_window(label, "navigate", [&](Window& window) -> Status {
        window.spec.page = page;
        return {};
    });
    if (loaded) {
        events_.forget_window(label);
        report_window(label, "navigate", page);
    }
    return loaded;
}

Status HeadlessShell::set_window_min_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
    return with_window(label, "min-size", [&](Window& window) -> Status {
        // The spec stores int, so larger values are capped: 4294967295 becomes 2147483647. The
        // minimum is recorded and does not resize the window.
        window.spec.min_width = static_cast<int>(std::min<std::uint32_t>(width, std::numeric_limits<int>::max()));
        window.spec.min_height = static_cast<int>(std::min<std::uint32_t>(height, std::numeric_limits<int>::max()));
        return {};
    });
}

// Keeps both forms of the size: logical in the spec, physical in the look. At a scale of 2, 800 by
// 600 is stored as such and gives an inner size of 1600 by 1200. The recorded minimum size is not
// applied.
Status HeadlessShell::set_window_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
    return with_window(label, "size", [&](Window& window) -> Status {
        window.spec.width = static_cast<int>(std::min<std::uint32_t>(width, std::numeric_limits<int>::max()));
        window.spec.height = static_cast<int>(std::min<std::uint32_t>(height, std::numeric_limits<int>::max()));
        window.look.inner = physical(width, height);
        window.look.centered = false;
        return {};
    });
}

Status HeadlessShell::set_window_fullscreen(const std::string& label, bool fullscreen) {
    return with_window(label, "fullscreen", [&](Window& window) -> Status {
        window.look.fullscreen = fullscreen;
        return {};
    });
}

Status HeadlessShell::set_window_maximized(const std::string& label, bool maximized) {
    return with_window(label, "maximized", [&](Window& window) -> Status {
        window.spec.maximized = maximized;
        return {};
    });
}

Status HeadlessShell::set_window_title(const std::string& label, const std::string& title) {
    return with_window(label, "title", [&](Window& window) -> Status {
        window.spec.title = title;
        return {};
    });
}

Status HeadlessShell::center_window(const std::string& label) {
    return with_window(label, "center", [](Window& window) -> Status {
        window.look.centered = true;
        return {};
    });
}

std::optional<HeadlessShell::WindowLook> HeadlessShell::window_look(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second.look;
}

// Windows already open keep their physical size; the new scale counts from the next open or
// resize, although `window_scale_factor` answers it at once.
void HeadlessShell::set_monitor(std::optional<MonitorArea> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
}

// The window loses focus but stays visible in its spec, so `is_window_visible` still answers true
// for a minimised one.
void HeadlessShell::minimize(const std::string& label) {
    run_on_main([this, label] {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        found->second.look.minimized = true;
        found->second.spec.focused = false;
    });
}

void HeadlessShell::set_fullscreen(const std::string& label) {
    run_on_main([this, label] {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found != windows_.end()) found->second.look.fullscreen = true;
    });
}

// Changes the physical size alone; the logical size in the spec stays as it was.
void HeadlessShell::resize_physical(const std::string& label, PixelSize inner) {
    run_on_main([this, label, inner] {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found != windows_.end()) found->second.look.inner = inner;
    });
}

// The handler may set `prevent_close` on the request, and without a handler the window closes. The
// lock is released before both steps because `close_window` takes it itself.
void HeadlessShell::press_close_button(const std::string& label) {
    run_on_main([this, label] {
        {
            std::lock_guard lock(mutex_);
            if (!windows_.contains(label)) return;
        }
        WindowEvent request{label, WindowEventKind::close_requested};
        if (setup_ && setup_->on_window_event) setup_->on_window_event(request);
        if (!request.prevent_close) close_window(label);
    });
}

// Stays in force for every later use of that operation until cleared, and a second error replaces
// the first. The name is not checked, so a misspelt one has no effect.
void HeadlessShell::fail_window_operation(const std::string& operation, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (error) {
        failures_[operation] = std::move(*error);
    } else {
        failures_.erase(operation);
    }
}

void HeadlessShell::with_web_view(const std::string& label, std::function<void(const PlatformWebView&)> closure) {
    run_on_main([this, label, closure = std::move(closure)]() mutable {
        PlatformWebView view{label, nullptr};
        bool gone = false;
        {
            std::lock_guard lock(mutex_);
            auto found = windows_.find(label);
            // The window is looked up when the work runs, so one closed after the call was queued
            // counts as gone.
            gone = found == windows_.end() || injected_failure("web-view");
            if (!gone && !injected_failure("web-view-environment")) view.environment = found->second.spec.environment;
        }
        if (gone) {
            // Destroys whatever the closure captured right here on the main thread, so a caller
            // waiting on a captured object learns that it will not run.
            closure = nullptr;  // dropped unrun
            return;
        }
        closure(view);
    });
}

void HeadlessShell::listen(const std::string& name, EventListener listener) {
    events_.add_listener(name, std::move(listener));
}

void HeadlessShell::allow_asset_path(const std::filesystem::path& path) { asset_scope_.allow(path); }

// Works once; a second call fails and keeps the first setup. Windows opened before it are removed
// without a sink report or a destroyed event.
Status HeadlessShell::build(ShellSetup setup) {
    std::lock_guard lock(mutex_);
    if (setup_) return fail("the shell is built already");
    setup_ = std::move(setup);
    windows_.clear();
    return {};
}

std::optional<std::string> HeadlessShell::page_configuration(const std::string& label) const {
    // The function is copied under the lock and called after it, so it may use the shell itself.
    std::function<std::optional<std::string>(const std::string&)> records;
    {
        std::lock_guard lock(mutex_);
        if (setup_) records = setup_->page_configuration;
    }
    if (!records) return std::nullopt;
    return records(label);
}

// Replaces handlers set earlier through `on_exit_requested` and `on_exit`, even with empty ones,
// and then enters the loop.
int HeadlessShell::run(RunEvents events) {
    exit_requested_ = std::move(events.exit_requested);
    exit_ = std::move(events.exit);
    return run();
}

// Just empties the map: no reports, no destroyed events and no exit request, unlike closing the
// windows one by one.
void HeadlessShell::close_all_windows() {
    std::lock_guard lock(mutex_);
    windows_.clear();
}

void HeadlessShell::call(Invocation invocation) {
    run_on_main([this, invocation = std::move(invocation)]() mutable {
        // Checked when the work runs, so a call queued before `build` is still served if the shell
        // is built by then. Otherwise the caller gets a rejection rather than silence.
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

// The handler is copied now, so a later `show_tray` does not affect a click already queued. The
// item id is passed on without checking that the menu has it.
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
    return found->second.spec;
}

// Counts are kept by label and outlast the window, so reopening a label continues its old count.
int HeadlessShell::presented_count(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = presented_.find(label);
    return found == presented_.end() ? 0 : found->second;
}

bool HeadlessShell::built() const {
    std::lock_guard lock(mutex_);
    return setup_.has_value();
}

// An existing window with this label is left untouched. Nothing is reported to the sink, and the
// focus does not move.
void HeadlessShell::open_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    WindowSpec spec;
    spec.label = label;
    spec.page = "index.html";
    spec.focused = false;
    spec.environment = environment_;
    windows_.emplace(label, Window{spec, WindowLook{physical(spec.width, spec.height)}});
}

// Exit needs both a stored code and an empty queue: if two pieces of work are waiting when the
// code is set, both still run, along with anything they add. The exit handler follows once, on
// this thread.
int HeadlessShell::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
            if (exit_code_ && queue_.empty()) break;
            // Taken off the queue under the lock but run after it is released, so the work can
            // lock the shell or queue more.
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
