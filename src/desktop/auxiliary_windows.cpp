/*
 * Raises a window whose label the shell already lists, and otherwise fills a window spec from a
 * fixed layout and opens it. The settings window needs one step more: the caller's web view is
 * asked for its environment, which goes into the spec before the window is opened. A failure at
 * any step is returned at once, so a missing environment means that no settings window is created.
 */
#include "desktop/auxiliary_windows.hpp"

#include <algorithm>
#include <chrono>
#include <future>

namespace quorvel::desktop {
namespace {

// How long the settings command waits for the main web view's answer; the main
// loop answers in milliseconds unless it is stuck.
constexpr auto kWebViewPatience = std::chrono::seconds(30);

// The layouts are filled by position, so the order of the four sizes matters: 1180, 820, 780, 500
// is a window of 1180 by 820 that shrinks to 780 by 500 at the least.
struct WindowLayout {
    const char* label;
    const char* page;
    const char* title;
    int width, height, min_width, min_height;
};

// The layouts are function statics, so the returned reference stays valid until the program ends.
const WindowLayout& layout_of(AuxiliaryWindow which) {
    static const WindowLayout settings{
        kSettingsWindowLabel, "settings.html#/settings", "雀维天气 · 设置", 1180, 820, 780, 500};
    static const WindowLayout developer{
        kDeveloperSettingsWindowLabel, "developer-settings.html", "雀维天气 · 开发者选项", 1000, 820, 680, 500};
    static const WindowLayout eew_test{
        kEewTestWindowLabel, "eew-test.html", "雀维天气 · EEW 测试工具", 640, 860, 400, 500};
    switch (which) {
        case AuxiliaryWindow::settings: return settings;
        case AuxiliaryWindow::developer_settings: return developer;
        case AuxiliaryWindow::eew_test: return eew_test;
    }
    // Reached by a value outside the enumerators, which then gets the settings layout.
    return settings;
}

bool window_exists(shell::Shell& shell, const std::string& label) {
    auto labels = shell.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// For windows that need no shared environment; settings has its own path in open_settings_window.
Status open_or_bring_forward(shell::Shell& shell, AuxiliaryWindow which) {
    const std::string label = layout_of(which).label;
    if (window_exists(shell, label)) return bring_window_to_front(shell, label);
    // A new window is created visible and focused.
    return shell.open_window(auxiliary_window_spec(which));
}

// Asks the main loop for the environment of the window's web view. The closure
// owns the only promise: when the shell drops it unrun, the promise breaks.
Result<std::shared_ptr<const shell::WebViewEnvironment>> web_view_environment(shell::Shell& shell,
                                                                              const std::string& label) {
    using Environment = std::shared_ptr<const shell::WebViewEnvironment>;
    // A promise can be moved but not copied; behind a shared_ptr it lets the closure be copied.
    auto reply = std::make_shared<std::promise<Environment>>();
    std::future<Environment> answer = reply->get_future();
    shell.with_web_view(label, [reply](const shell::PlatformWebView& view) { reply->set_value(view.environment); });
    // Gives up this function's share. If it were kept, a closure dropped unrun would not break the
    // promise, and the wait below would last the full 30 seconds.
    reply.reset();
    // The closure may still run after this timeout. That does no harm, because it holds its own
    // share of the promise and refers to nothing on this stack.
    if (answer.wait_for(kWebViewPatience) != std::future_status::ready) return fail("Main webview closed");
    Environment environment;
    // A broken promise also makes the future ready, so it gets past the wait and shows up here as
    // an exception from get(). It is answered like a timeout.
    try {
        environment = answer.get();
    } catch (const std::future_error&) {
        return fail("Main webview closed");
    }
    if (!environment) return fail("Missing main webview environment");
    return environment;
}

}  // namespace

// These characters have no special meaning in a query, which is why settings_page can append the
// section without escaping it.
bool is_settings_section(std::string_view section) {
    if (section.empty() || section.size() > 39) return false;
    return std::all_of(section.begin(), section.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

std::string settings_page(const std::optional<std::string>& section) {
    std::string page = layout_of(AuxiliaryWindow::settings).page;
    if (section && is_settings_section(*section)) page += "?section=" + *section;
    return page;
}

shell::WindowSpec auxiliary_window_spec(AuxiliaryWindow which, std::optional<std::string> page) {
    const WindowLayout& layout = layout_of(which);
    shell::WindowSpec spec;
    spec.label = layout.label;
    spec.page = page ? std::move(*page) : layout.page;
    spec.title = layout.title;
    spec.width = layout.width;
    spec.height = layout.height;
    spec.min_width = layout.min_width;
    spec.min_height = layout.min_height;
    spec.resizable = true;
    spec.decorated = true;
    spec.centered = true;
    spec.developer_tools = false;
    return spec;
}

Status bring_window_to_front(shell::Shell& shell, const std::string& label) {
    if (auto restored = shell.unminimize_window(label); !restored) return restored;
    if (auto shown = shell.set_window_visible(label, true); !shown) return shown;
    return shell.focus_window(label);
}

Status open_developer_settings_window(shell::Shell& shell) {
    return open_or_bring_forward(shell, AuxiliaryWindow::developer_settings);
}

Status open_eew_test_window(shell::Shell& shell) { return open_or_bring_forward(shell, AuxiliaryWindow::eew_test); }

// An open window is looked for first, so raising it does not depend on the caller's web view
// answering.
Status open_settings_window(shell::Shell& shell, const std::string& caller, const std::optional<std::string>& section) {
    // An open settings page keeps its route; the page navigates it over the window relay.
    if (window_exists(shell, kSettingsWindowLabel)) return bring_window_to_front(shell, kSettingsWindowLabel);
    std::string page = settings_page(section);
    auto environment = web_view_environment(shell, caller);
    if (!environment) return std::move(environment).take_error();
    shell::WindowSpec spec = auxiliary_window_spec(AuxiliaryWindow::settings, std::move(page));
    spec.environment = std::move(environment).value();
    return shell.open_window(spec);
}

Status focus_eew_test_map(shell::Shell& shell, const std::string& caller) {
    return bring_window_to_front(shell, caller);
}

}  // namespace quorvel::desktop
