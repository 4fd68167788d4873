#pragma once
// Cloud speech for the main window: a short text goes to one of two speech
// services, and the audio comes back to the page on a channel as Base64 pieces
// tagged with their media type, then {"type":"done"}.
//
// - "kokoro": the streaming speech service. One POST; the answer is either an
//   event stream of Base64 chunks or a JSON pointer to a finished file on the
//   service's own hosts.
// - "scratch": the synthesis service. One GET per text segment.
//
// Every buffer is bounded (see the caps below); every message is the Chinese
// text the page shows unchanged. One synthesis runs at a time: a new request
// pre-empts the running one, which then answers null.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "alerting/cloud_speech_proxy.hpp"
#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel::alerting {

inline constexpr std::size_t kTtsAudioCap = 8 * 1024 * 1024;
inline constexpr std::size_t kTtsStreamCap = 16 * 1024 * 1024;
inline constexpr std::size_t kTtsPieceCap = 3 * 1024 * 1024;
inline constexpr std::size_t kTtsJsonCap = 16 * 1024;
inline constexpr std::size_t kTtsUrlCap = 2048;
inline constexpr std::size_t kTtsCancelRing = 32;
inline constexpr auto kTtsDeadline = std::chrono::seconds(45);
inline constexpr auto kTtsConnectTimeout = std::chrono::seconds(8);

namespace tts_text {
inline constexpr const char* kOnlyMain = "只有主窗口可以请求云端语音。";
inline constexpr const char* kUnsupported = "不支持的云端 TTS 引擎或语言。";
inline constexpr const char* kInvalidRequest = "无效的云端 TTS 参数。";
inline constexpr const char* kInvalidCancel = "无效的语音取消请求。";
inline constexpr const char* kStateUnavailable = "TTS 状态不可用。";
inline constexpr const char* kTimedOut = "云端语音超时，请检查网络或更换引擎。";
inline constexpr const char* kConnectFailed = "云端语音连接失败或超时，请检查网络或更换引擎。";
inline constexpr const char* kTooLarge = "云端语音超过大小限制。";
inline constexpr const char* kPieceTooLarge = "云端语音分片过大。";
inline constexpr const char* kNotStreaming = "云端没有返回流式语音，请稍后重试。";
inline constexpr const char* kInvalidAnswer = "云端语音响应无效。";
inline constexpr const char* kNotReady = "云端暂未生成语音，请稍后重试。";
inline constexpr const char* kUrlMissing = "云端音频地址缺失。";
inline constexpr const char* kUrlInvalid = "云端音频地址无效。";
inline constexpr const char* kUrlNotAllowed = "云端音频地址不在允许的服务范围内。";
inline constexpr const char* kBadEncoding = "云端语音响应编码无效。";
inline constexpr const char* kBadStream = "云端语音流格式无效。";
inline constexpr const char* kSynthesisFailed = "云端语音合成失败，请稍后重试或更换引擎。";
inline constexpr const char* kBadAudioEncoding = "云端音频编码无效。";
inline constexpr const char* kStreamInterrupted = "云端语音流意外中断，请重试。";
inline constexpr const char* kNoAudio = "云端没有生成音频。";
inline constexpr const char* kWindowClosed = "语音窗口已关闭。";
inline constexpr const char* kUnknownAudio = "云端返回了无法识别的音频。";
inline constexpr const char* kRefused = "云端服务拒绝了免费语音请求，请更换引擎。";
inline constexpr const char* kRateLimited = "云端语音免费额度或请求频率已达上限，请稍后重试。";
}  // namespace tts_text

struct CloudTtsRequest {
    std::string id;
    std::string provider;
    std::string language;
    std::string voice;
    std::string text;
    float rate = 1.0f;
};

// The record reader: object (every key required, no other key) or array form.
Result<CloudTtsRequest> read_cloud_tts_request(const nlohmann::json& value);
// Steps 2-3 of a synthesis request: provider and language, then the fields.
Status check_cloud_tts_request(const CloudTtsRequest& request);

// The text cut into segments of at most 120 UTF-16 units, closed after a
// sentence mark once a segment has 24 units or more.
std::vector<std::string> split_tts_segments(std::string_view text);

// "audio/wav" or "audio/mpeg" from the first bytes; none when not recognised.
std::optional<std::string_view> sniff_tts_audio(std::string_view bytes);

Status check_tts_status(long status);

// Where the services are and which hosts a result address may name.
struct CloudTtsEndpoints {
    std::string stream_base;           // "kokoro", POST <base>/v1/tts/stream/
    std::string synth_base;            // "scratch", GET <base>/synth
    std::vector<std::string> result_hosts;  // the streaming service's API and CDN hosts
    std::optional<std::filesystem::path> extra_ca_file;
};
CloudTtsEndpoints cloud_tts_endpoints();

Status check_tts_audio_url(std::string_view url, const std::vector<std::string>& allowed_hosts);

// The event-stream reader of the streaming service: only "\n" ends a line, a
// trailing run of "\r"/"\n" is stripped, and all white space after "data:" goes.
// Gives the data of each completed event; an event never closed is dropped.
class TtsEventLines {
public:
    Status feed(std::string_view chunk, std::vector<std::string>& events);

private:
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no "\n"
    std::vector<std::string> pending_;
    std::size_t pending_bytes_ = 0;
};

// Sends one audio piece or the end event to the page; false when the page (or
// its channel) is gone.
using TtsSend = std::function<bool(const std::string& message_json)>;

struct TtsSynthesisOptions {
    CloudTtsEndpoints endpoints;
    TtsProxy proxy;
    std::chrono::milliseconds connect_timeout = kTtsConnectTimeout;
    std::chrono::milliseconds request_timeout = kTtsDeadline;
};

// Runs one synthesis with a fresh HTTP client; `cancel` stops every exchange
// at once. Gives success after the end event, or the error text.
Status cloud_tts_synthesize(const CloudTtsRequest& request, const TtsSynthesisOptions& options, const TtsSend& send,
                            const CancelToken& cancel);

// The one synthesis in flight and the last 32 cancelled ids.
class CloudTtsState {
public:
    struct Registration {
        bool skipped = false;  // the id was cancelled before it started
        std::uint64_t ticket = 0;
        CancelToken cancel;
    };
    // Registers `id` as the active synthesis, pre-empting the one before.
    Result<Registration> register_tts_request(const std::string& id);
    // Cancels `id` when active and remembers it.
    Status cancel(const std::string& id);
    // Clears the active entry when it is still this synthesis.
    Status finish(std::uint64_t ticket);

    void poison_for_test();

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    struct Active {
        std::string id;
        std::uint64_t ticket;
        CancelToken cancel;
    };
    std::optional<Active> active_;
    std::deque<std::string> cancelled_;
    std::uint64_t next_ticket_ = 1;
};

// The whole command body after the window check: registration, the race of the
// synthesis against its cancel signal and the deadline, and the clearing.
Status run_cloud_tts(CloudTtsState& state, const CloudTtsRequest& request, const TtsSynthesisOptions& options,
                     const TtsSend& send, std::chrono::milliseconds deadline = kTtsDeadline);

}  // namespace quorvel::alerting
