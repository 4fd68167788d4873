#pragma once
// The session token of the user's account, kept in the credential store so that
// the user stays signed in across restarts. Only the main window may read,
// store or clear it; there is no copy in memory.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/credential_store.hpp"
#include "support/result.hpp"

namespace quorvel::app {

inline constexpr std::string_view kAccountSessionEntry = "account-session-v1";
inline constexpr std::size_t kAccountTokenLength = 43;

// Exactly 43 characters of A-Z a-z 0-9 "-" "_".
bool is_valid_account_token(std::string_view token);

// Success for the window "main" only, else "该窗口无权访问账号凭据".
Status ensure_account_window(const std::string& window);

// "无法打开系统凭据存储" when the entry cannot be reached.
Status open_account_session_entry(platform::CredentialStore& store);
// The stored token, none, or the documented error text.
Result<std::optional<std::string>> read_saved_account_token(platform::CredentialStore& store);
// A missing entry counts as cleared.
Status clear_saved_account_token(platform::CredentialStore& store);

// The three commands. Each checks the calling window before touching the store.
// `load_account_session_token` answers the token text or null.
Result<nlohmann::json> load_account_session_token(platform::CredentialStore& store, const std::string& window);
Status save_account_session_token(platform::CredentialStore& store, const std::string& window,
                                  const std::string& token);
Status clear_account_session_token(platform::CredentialStore& store, const std::string& window);

// The same on the process-wide credential store.
Result<nlohmann::json> load_account_session_token(const std::string& window);
Status save_account_session_token(const std::string& window, const std::string& token);
Status clear_account_session_token(const std::string& window);

}  // namespace quorvel::app
