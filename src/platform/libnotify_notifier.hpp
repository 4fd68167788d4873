#pragma once
// Notifications through libnotify: the desktop's notification service on the
// session bus. It needs the bus, not a display, so the headless host notifies
// for real too. Without a running service every notification fails quickly with
// the bus's error text; a service that comes back later is used again.

#include <memory>
#include <string>

#include "platform/notifier.hpp"

namespace quorvel::platform {

// `application`: the name and desktop entry id notifications are shown under;
// `icon_path`: the icon file, or empty for none.
std::shared_ptr<Notifier> libnotify_notifier(std::string application, std::string icon_path);

}  // namespace quorvel::platform
