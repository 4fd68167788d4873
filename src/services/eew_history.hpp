#pragma once
// A narrow proxy to two archives of past early warnings: "japan" (the DMDATA
// EEW-history site) and "china" (the maker's own API under /api/v1/). Only a few
// path shapes pass, and the query has a length bound, before anything is sent.

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::services {

inline constexpr std::size_t kMaxHistoryQueryBytes = 2000;

// "japan": empty, 6 digits or 14 digits. "china": "events", "events/<32 hex>",
// "deliveries/<digits>/raw". Providers are exact and case-sensitive.
bool is_history_path(std::string_view provider, std::string_view path);

// The query as a URL query: bytes the URL rules forbid there (controls, space,
// '"', '#', '<', '>', '\'', non-ASCII) percent-encoded, the rest unchanged.
std::string history_query_text(std::string_view query);

// The request URL: the provider's base, the path and, when not empty, "?" and the
// query. Fails with "Invalid history path" or "History query too long" (in that
// order of checks), or with the URL parser's message for a malformed base.
Result<std::string> eew_history_url(std::string_view provider, std::string_view path, std::string_view query,
                                    std::string_view japan_origin, std::string_view china_origin);

// Fetches (8 s to connect, 25 s in all, no redirects, at most 4 MiB) and answers
// the body text, which must be UTF-8. A status outside 2xx fails with
// "历史 EEW 查询失败（<code> <reason>）".
Result<std::string> fetch_eew_history(std::string_view provider, std::string_view path, std::string_view query);

}  // namespace quorvel::services
