#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include "support/json_write.hpp"

namespace quorvel::shell {

void Channel::send(const nlohmann::json& message) const { send_text(to_json_text(message)); }

void Channel::send(const nlohmann::ordered_json& message) const { send_text(to_json_text(message)); }

void Channel::send_text(std::string message_json) const {
    if (shell_) shell_->post_to_channel(window_label_, id_, std::move(message_json));
}

}  // namespace quorvel::shell
