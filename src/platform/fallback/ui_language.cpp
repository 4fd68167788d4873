// Stand-in used only while src/platform/ui_language.cpp is absent from the tree
// (the build drops it as soon as the real implementation exists).

#include "platform/ui_language.hpp"

namespace quorvel::platform {

std::optional<std::string> user_interface_language() { return std::nullopt; }

}  // namespace quorvel::platform
