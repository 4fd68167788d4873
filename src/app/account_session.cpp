/*
 * Reads, saves and clears the account token, which lives in one entry of the credential store.
 * Each command checks the calling window first and opens the entry before it reads, writes or
 * removes anything. Store failures are turned into fixed messages, one for each kind of operation.
 * The overloads without a store argument forward to the others with the process-wide store.
 */
#include "app/account_session.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/preferences.hpp"

namespace quorvel::app {
namespace {

// Reading, saving and clearing all use this same pair, which is what makes them reach the same
// entry.
const std::string kSessionService{kCredentialService};
const std::string kEntry{kAccountSessionEntry};

// Explicit ranges do not depend on the locale and are well defined for negative char values, so a
// byte of a non-ASCII character is simply refused.
bool is_token_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_valid_account_token(std::string_view token) {
    return token.size() == kAccountTokenLength && std::all_of(token.begin(), token.end(), is_token_character);
}

// The comparison is exact, so "Main" is refused as well.
Status ensure_account_window(const std::string& window) {
    if (window != "main") return fail("该窗口无权访问账号凭据");
    return {};
}

Status open_account_session_entry(platform::CredentialStore& store) {
    // The store's own error text is not passed on to the page.
    if (!store.open(kSessionService, kEntry)) return fail("无法打开系统凭据存储");
    return {};
}

Result<std::optional<std::string>> read_saved_account_token(platform::CredentialStore& store) {
    if (auto opened = open_account_session_entry(store); !opened) return std::move(opened).take_error();
    auto stored = store.read(kSessionService, kEntry);
    if (!stored) return fail("无法读取系统账号凭据，请检查系统凭据服务");
    // No saved entry is a success without a value, so that being signed out can be told from a
    // store that failed.
    if (!stored->has_value()) return std::optional<std::string>{};
    // A value that another program wrote is reported, not deleted.
    if (!is_valid_account_token(**stored)) return fail("系统中保存的账号凭据无效，请重新登录");
    return std::move(stored).value();
}

// Does not read or check the stored value, so an entry that read_saved_account_token refuses as
// malformed can still be cleared.
Status clear_saved_account_token(platform::CredentialStore& store) {
    if (auto opened = open_account_session_entry(store); !opened) return opened;
    if (!store.remove(kSessionService, kEntry)) return fail("无法清除系统账号凭据");
    return {};
}

Result<nlohmann::json> load_account_session_token(platform::CredentialStore& store, const std::string& window) {
    if (auto allowed = ensure_account_window(window); !allowed) return std::move(allowed).take_error();
    auto token = read_saved_account_token(store);
    if (!token) return std::move(token).take_error();
    // Signed out is answered as JSON null; errors have already returned above.
    if (!token->has_value()) return nlohmann::json(nullptr);
    return nlohmann::json(std::move(**token));
}

Status save_account_session_token(platform::CredentialStore& store, const std::string& window,
                                  const std::string& token) {
    if (auto allowed = ensure_account_window(window); !allowed) return allowed;
    // Checked before the store is opened, so a malformed token cannot replace one that is already
    // saved.
    if (!is_valid_account_token(token)) return fail("账号凭据格式无效");
    if (auto opened = open_account_session_entry(store); !opened) return opened;
    if (!store.write(kSessionService, kEntry, token)) return fail("无法保存系统账号凭据");
    return {};
}

Status clear_account_session_token(platform::CredentialStore& store, const std::string& window) {
    if (auto allowed = ensure_account_window(window); !allowed) return allowed;
    return clear_saved_account_token(store);
}

Result<nlohmann::json> load_account_session_token(const std::string& window) {
    return load_account_session_token(platform::credential_store(), window);
}

Status save_account_session_token(const std::string& window, const std::string& token) {
    return save_account_session_token(platform::credential_store(), window, token);
}

Status clear_account_session_token(const std::string& window) {
    return clear_account_session_token(platform::credential_store(), window);
}

}  // namespace quorvel::app
