#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include "support/json_write.hpp"

namespace quorvel::shell {

Status Shell::open_window(const WindowSpec&) { return fail("windows are not available in this shell"); }
void Shell::close_window(const std::string&) {}
void Shell::present_window(const std::string&) {}
void Shell::hide_window(const std::string&) {}
void Shell::navigate_window(const std::string&, const std::string&) {}
void Shell::listen(const std::string&, EventListener) {}
void Shell::allow_asset_path(const std::filesystem::path&) {}

void Channel::send(const nlohmann::json& message) const { send_text(to_json_text(message)); }

void Channel::send(const nlohmann::ordered_json& message) const { send_text(to_json_text(message)); }

void Channel::send_text(std::string message_json) const {
    if (shell_) shell_->post_to_channel(window_label_, id_, std::move(message_json));
}

}  // namespace quorvel::shell
