#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::shell {

Status Shell::open_window(const WindowSpec&) { return fail("windows are not available in this shell"); }
void Shell::close_window(const std::string&) {}
void Shell::present_window(const std::string&) {}
void Shell::hide_window(const std::string&) {}
void Shell::navigate_window(const std::string&, const std::string&) {}
void Shell::listen(const std::string&, EventListener) {}
void Shell::allow_asset_path(const std::filesystem::path&) {}

void Channel::send(nlohmann::json message) const {
    if (shell_) shell_->post_to_channel(window_label_, id_, std::move(message));
}

}  // namespace quorvel::shell
