#pragma once
// The user-interface language of the desktop session, as a BCP 47 tag ("zh-CN",
// "en-US"), or none when the system does not say.

#include <optional>
#include <string>

namespace quorvel::platform {

std::optional<std::string> user_interface_language();

}  // namespace quorvel::platform
