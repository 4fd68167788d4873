#pragma once
// Small helpers around libcurl's URL parser, which the program uses wherever it
// takes apart an address it did not build itself.

#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace quorvel {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

inline CurlUrl make_curl_url() { return CurlUrl(curl_url(), curl_url_cleanup); }

// One part of a parsed URL, or none when the URL has no such part.
inline std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace quorvel
