#pragma once
// The language-model commands of the main window.
//
// `intelligence_setup_request` reads or saves the provider setting (API base,
// model, token) and answers its status; the token is sealed before it is stored
// and only its masked label ever goes back to the page.
//
// `native_intelligence_request` forwards one chat-completions request to the
// configured service with the stored token as Bearer credential, and streams the
// answer to the page's channel as it arrives:
//   {"kind":"headers","status":S,"contentType":T}   once, when the head arrived
//   {"kind":"chunk","data":[B,...]}                 pieces of at most 8192 bytes
//   {"kind":"end"}                                  once, after the last piece
// The page parses the provider's answer itself; the back end fixes the model and
// the answer budget, bounds both directions, and lets the page cancel through
// the request registry. The answer is never held whole, only its byte count.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/local_intelligence_config.hpp"
#include "services/local_services.hpp"
#include "services/local_url.hpp"
#include "support/result.hpp"

namespace quorvel::shell {
class Channel;
class Shell;
}  // namespace quorvel::shell

namespace quorvel::services {

inline constexpr const char* kIntelligenceBaseUrlInvalid = "模型接口地址无效";
inline constexpr const char* kIntelligenceModelInvalid = "模型名称无效";
inline constexpr const char* kIntelligenceTokenInvalid = "模型 Token 格式无效";
inline constexpr const char* kIntelligenceTokenTooLong = "模型 Token 过长";
inline constexpr const char* kIntelligenceBodyInvalid = "模型请求无效";
inline constexpr const char* kIntelligenceBodyTooLarge = "模型请求超出大小限制";
inline constexpr const char* kIntelligenceTokenMissing = "请先配置模型 Token";
inline constexpr const char* kIntelligenceUnreachable = "无法连接智能模型服务";
inline constexpr const char* kIntelligenceInterrupted = "智能模型响应中断";
inline constexpr const char* kIntelligenceAnswerTooLarge = "智能模型响应超出大小限制";
inline constexpr const char* kIntelligenceWindowClosed = "模型窗口已关闭";
inline constexpr const char* kIntelligenceTokenStored = "模型凭据已加密保存在本机";
inline constexpr const char* kIntelligenceNoToken = "未配置 Token，将使用本地简报引擎";

inline constexpr std::size_t kIntelligenceBodyMaxBytes = 131072;
inline constexpr std::size_t kIntelligenceMaxMessages = 12;
inline constexpr std::size_t kIntelligenceModelMaxBytes = 200;
inline constexpr std::size_t kIntelligenceTokenMaxBytes = 8192;
inline constexpr std::size_t kIntelligenceAnswerMaxBytes = 2'097'152;
inline constexpr std::size_t kIntelligencePieceBytes = 8192;
inline constexpr std::int64_t kIntelligenceMaxTokens = 8192;

// Resolves where the setting lives; asked only once the command needs it, so a
// folder that cannot be found is reported in its place among the checks.
using IntelligenceStorageSource = std::function<Result<IntelligenceStorage>()>;

// Pushes one event (JSON text) to the page; false once the page is gone.
using IntelligenceEventSink = std::function<bool(std::string event_json)>;

// Pushes on the page's channel while the page's window exists (the shell keeps no
// other sign of a page that went away).
IntelligenceEventSink channel_event_sink(const std::shared_ptr<shell::Shell>& shell, shell::Channel channel);

// The setup command. Blocking: it holds `setup_lock` for its whole run and
// reads and writes files, so run it off the asynchronous workers. Without
// `input` (or with null) it only answers the status. The status members are
// written in byte order of their names.
Result<nlohmann::json> intelligence_setup_request(LocalServices& services, std::string_view window,
                                                  const IntelligenceStorageSource& storage,
                                                  const std::optional<nlohmann::json>& input);

// The request command. The body checks and the registration run on the calling
// thread; the exchange streams on the shared client, and `done` gets the
// outcome once (null when the end mark was pushed).
void native_intelligence_request(const std::shared_ptr<LocalServices>& services, std::string_view window,
                                 std::string_view request_id, const nlohmann::json& body,
                                 IntelligenceStorageSource storage, IntelligenceEventSink push,
                                 std::function<void(Status)> done);

// The compact body text after the size checks: "模型请求无效" when it cannot be
// written, "模型请求超出大小限制" past 131072 bytes, when it is not an object,
// or when "messages" is not an array of at most 12 entries.
Result<std::string> checked_intelligence_body(const nlohmann::json& body);

// What is sent: the caller's body with "model" and "max_tokens" 8192 set,
// compact, keys in byte order.
std::string outgoing_intelligence_body(nlohmann::json body, std::string_view model);

// The base URL's standard text without trailing "/", with "/chat/completions"
// appended unless it already ends so.
std::string chat_completions_url(const WebUrl& base);

// A header value libcurl would send as given: no control bytes (CR and LF
// included), which would otherwise split or end the header.
bool is_sendable_header_value(std::string_view value);

// A body chunk cut into the pieces it is forwarded in (at most 8192 bytes, in order).
std::vector<std::string_view> answer_pieces(std::string_view chunk);

// The stream's events as written to the channel.
std::string intelligence_headers_event(std::uint16_t status, std::string_view content_type);
std::string intelligence_chunk_event(std::string_view piece);
std::string intelligence_end_event();

}  // namespace quorvel::services
