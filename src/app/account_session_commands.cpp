// The account token commands as the dispatcher calls them.

#include "app/account_session.hpp"
#include "core/command_handlers.hpp"

namespace quorvel::app {

// The window name comes from the call itself, not from an argument; the session function checks
// it.
Answer handle_load_account_session_token(Call& call) { return answer_of(load_account_session_token(call.window())); }

Answer handle_save_account_session_token(Call& call) {
    // An unreadable argument ends the call here, before the window check.
    auto token = call.arg<std::string>("token");
    if (!token) return std::move(token).take_error();
    return answer_of(save_account_session_token(call.window(), *token));
}

Answer handle_clear_account_session_token(Call& call) { return answer_of(clear_account_session_token(call.window())); }

}  // namespace quorvel::app
