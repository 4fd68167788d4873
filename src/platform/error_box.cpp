/*
 * Supplies an error box that shows nothing and returns at once, ignoring caption and text.
 */
#include "platform/error_box.hpp"

namespace quorvel::platform {
namespace {

class NoErrorBox final : public ErrorBox {
public:
    void show(const std::string&, const std::string&) override {}
};

}  // namespace

std::shared_ptr<ErrorBox> no_error_box() { return std::make_shared<NoErrorBox>(); }

}  // namespace quorvel::platform
