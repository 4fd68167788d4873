#include "platform/notifier.hpp"

namespace quorvel::platform {
namespace {

class UnavailableNotifier final : public Notifier {
public:
    Status show(const Notification&) override { return fail("notifications are not available"); }
};

}  // namespace

std::shared_ptr<Notifier> unavailable_notifier() { return std::make_shared<UnavailableNotifier>(); }

}  // namespace quorvel::platform
