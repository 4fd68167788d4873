#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include "support/json_write.hpp"

namespace quorvel::shell {

Status Shell::open_window(const WindowSpec&) { return fail("windows are not available in this shell"); }
void Shell::close_window(const std::string&) {}
void Shell::present_window(const std::string&) {}
void Shell::hide_window(const std::string&) {}
void Shell::navigate_window(const std::string&, const std::string&) {}
namespace {
Error no_window_operations() { return fail("window operations are not available in this shell"); }
}  // namespace

Result<bool> Shell::is_window_visible(const std::string&) { return no_window_operations(); }
Result<bool> Shell::is_window_focused(const std::string&) { return no_window_operations(); }
Result<std::string> Shell::window_address(const std::string&) { return no_window_operations(); }
Result<double> Shell::window_scale_factor(const std::string&) { return no_window_operations(); }
Result<PixelSize> Shell::window_inner_size(const std::string&) { return no_window_operations(); }
Result<std::optional<MonitorArea>> Shell::window_monitor(const std::string&) { return no_window_operations(); }
Result<std::optional<MonitorArea>> Shell::primary_monitor() { return no_window_operations(); }
Status Shell::set_window_visible(const std::string&, bool) { return no_window_operations(); }
Status Shell::unminimize_window(const std::string&) { return no_window_operations(); }
Status Shell::focus_window(const std::string&) { return no_window_operations(); }
Status Shell::load_window_page(const std::string&, const std::string&) { return no_window_operations(); }
Status Shell::set_window_min_size(const std::string&, std::uint32_t, std::uint32_t) { return no_window_operations(); }
Status Shell::set_window_size(const std::string&, std::uint32_t, std::uint32_t) { return no_window_operations(); }
Status Shell::set_window_fullscreen(const std::string&, bool) { return no_window_operations(); }
Status Shell::set_window_maximized(const std::string&, bool) { return no_window_operations(); }
Status Shell::center_window(const std::string&) { return no_window_operations(); }
Status Shell::set_window_title(const std::string&, const std::string&) { return no_window_operations(); }

void Shell::with_web_view(const std::string&, std::function<void(const PlatformWebView&)>) {}
void Shell::listen(const std::string&, EventListener) {}
void Shell::allow_asset_path(const std::filesystem::path&) {}

void Channel::send(const nlohmann::json& message) const { send_text(to_json_text(message)); }

void Channel::send(const nlohmann::ordered_json& message) const { send_text(to_json_text(message)); }

void Channel::send_text(std::string message_json) const {
    if (shell_) shell_->post_to_channel(window_label_, id_, std::move(message_json));
}

}  // namespace quorvel::shell
