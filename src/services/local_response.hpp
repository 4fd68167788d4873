#pragma once
// Reading an outside service's answer for the information services into a
// bounded text result: the status (not judged), the content type and the body
// as UTF-8 text, gzip bodies decoded by us under the same bound.
//
// The reader is fed as the answer arrives (the head, then the body chunk by
// chunk, as `run_local_exchange` delivers them) and never holds more than
// `limit` raw bytes or limit + 1 decoded bytes: it refuses the first chunk that
// would pass the limit. Exactly `limit` bytes pass.
//
// With the shared client, as a request command uses it:
//   auto reader = std::make_shared<LocalResponseReader>(4'194'304);
//   run_local_exchange(client, make_local_request("GET", url), request->cancelled(),
//                      reader->stream_handler(), [reader, ...](ExchangeEnd end, std::string) {
//                          // cancelled -> "请求已取消"; unreachable -> the command's own text;
//                          // interrupted -> reader->body_failed(); then reader->finish()
//                      });

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "support/result.hpp"

namespace quorvel::services {

inline constexpr const char* kResponseInterrupted = "网络响应中断";
inline constexpr const char* kResponseTooLarge = "网络响应超出大小限制";
inline constexpr const char* kResponseDecompressFailed = "网络响应解压失败";
inline constexpr const char* kResponseEncodingUnsupported = "不支持的网络响应压缩格式";
inline constexpr const char* kResponseNotUtf8 = "网络响应编码无效";
inline constexpr std::string_view kDefaultLocalContentType = "application/json";

struct LocalResponse {
    std::uint16_t status = 0;
    std::string content_type;
    std::string body;  // valid UTF-8
};

// A header value the readers take: one made only of visible ASCII and tabs.
// Anything else counts as absent.
std::optional<std::string> visible_header_value(const HttpResponseHead& head, std::string_view name);

class LocalResponseReader {
public:
    explicit LocalResponseReader(std::size_t limit) : limit_(limit) {}

    void take_head(const HttpResponseHead& head);
    // False once the body would pass the limit; reading should stop then.
    bool take_chunk(std::string_view chunk);
    // The transfer failed while the body was read.
    void body_failed() { failure_ = kResponseInterrupted; }
    // Decodes and checks the whole answer.
    Result<LocalResponse> finish();

    // The handler that feeds this reader from an exchange (the reader must
    // outlive the exchange).
    HttpStreamHandler stream_handler();

private:
    std::size_t limit_;
    long status_ = 0;
    std::string encoding_;
    std::string content_type_{kDefaultLocalContentType};
    std::string buffer_;
    std::optional<std::string> failure_;
};

// Inflates one gzip member, producing at most limit + 1 bytes; "网络响应解压失败"
// when the data is not a whole gzip member, "网络响应超出大小限制" past `limit`.
Result<std::string> gunzip_bounded(std::string_view compressed, std::size_t limit);

}  // namespace quorvel::services
