#pragma once
// The shaking-level feed ("EQLevel.json"), handed to the page with the answer's
// Date and Last-Modified values. One client serves every call of the process: it
// is built by the first call that needs it and never replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::services {

// The feed URL with the query pair time=<Unix ms>, so no cache answers for the feed.
Result<std::string> eq_level_url(std::string_view origin, std::int64_t unix_ms);

// A header value as the page gets it: the text when it holds only visible ASCII
// and tabs, else none.
std::optional<std::string> visible_header_value(const std::string* value);

// {"data":<feed>,"serverDate":<text|null>,"lastModified":<text|null>}, in that order.
// Fetch: 4 s to connect, 8 s in all, no redirects, "Cache-Control: no-cache", at most
// 64 KiB ("EQLevel response too large"); 4xx/5xx fail with the status error text.
Result<std::string> fetch_eq_level();

}  // namespace quorvel::services
