#pragma once
// Notifications through libnotify (the desktop's notification service on the
// session bus). Without a running service every notification fails quickly.

#include <memory>
#include <mutex>
#include <string>

#include "platform/notifier.hpp"

namespace quorvel::shell {

class LibnotifyNotifier final : public platform::Notifier {
public:
    // `application`: the name and desktop entry id notifications are shown under.
    explicit LibnotifyNotifier(std::string application, std::string icon_path);
    ~LibnotifyNotifier() override;

    Status show(const platform::Notification& notification) override;

private:
    std::mutex mutex_;  // libnotify is not thread-safe; callers come from any thread
    std::string application_;
    std::string icon_path_;
    bool initialised_ = false;
};

}  // namespace quorvel::shell
