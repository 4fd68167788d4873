#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::shell {

void Channel::send(nlohmann::json message) const {
    if (shell_) shell_->post_to_channel(window_label_, id_, std::move(message));
}

}  // namespace quorvel::shell
