#include "platform/ui_language.hpp"

namespace quorvel::platform {

// Linux has no per-user "display language" setting of the system itself, unlike
// the UI language that Windows keeps apart from the formatting locale. A desktop
// session passes its language to programs through LC_ALL, LC_MESSAGES, LANGUAGE
// and LANG, which the locale choice reads next in its own order; AccountsService
// holds a language only for the login screen and needs D-Bus. So there is no
// separate source to ask and the answer is always none.
std::optional<std::string> user_interface_language() { return std::nullopt; }

}  // namespace quorvel::platform
