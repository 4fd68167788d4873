#pragma once
// Desktop notifications (the toast of the desktop). On Linux: libnotify over the
// session bus; the executable installs it, everything else sees this interface.

#include <memory>
#include <string>

#include "support/result.hpp"

namespace quorvel::platform {

struct Notification {
    std::string title;
    std::string body;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows one notification; fails when no notification service answers.
    virtual Status show(const Notification& notification) = 0;
};

// A notifier for programs without a desktop session: every notification fails
// with "notifications are not available".
std::shared_ptr<Notifier> unavailable_notifier();

}  // namespace quorvel::platform
