#pragma once
// Answers of the shell's custom schemes (pages, local files), independent of
// the web view that carries them, and the byte-range rules they share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::shell {

struct HttpHeader {
    std::string name;
    std::string value;
};

// A part of a file the shell streams instead of an in-memory body.
struct FileSlice {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct HttpResponse {
    int status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
    std::optional<FileSlice> file;

    // The first header of that name (compared without letter case), or empty.
    std::string header(std::string_view name) const;
    std::string content_type() const { return header("Content-Type"); }
};

HttpResponse text_response(int status, std::string text);

// Inclusive byte positions.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t length() const { return last - first + 1; }
};
struct WholeBody {};
struct Unsatisfiable {};
using RangeDecision = std::variant<WholeBody, ByteRange, Unsatisfiable>;

// Reads a Range header against a body of `size` bytes. Only one "bytes=" range is
// honoured ("a-b", "a-", "-n"); an absent, malformed or multi-part header gives
// the whole body, as HTTP allows. A range that starts past the end, or any range
// of an empty body, cannot be satisfied. `max_length` caps the answered part.
RangeDecision decide_range(std::string_view range_header, std::uint64_t size, std::uint64_t max_length = UINT64_MAX);

// Applies the decision to an in-memory body: 200 with the whole body, 206 with
// the part and Content-Range, or 416 with "Content-Range: bytes */<size>".
// Sets Accept-Ranges and Content-Length; keeps the headers already present.
HttpResponse ranged_response(HttpResponse base, std::string body, std::string_view range_header);

// The media type of a file, from its extension (letter case ignored);
// "application/octet-stream" when unknown. Text types carry "; charset=utf-8".
std::string mime_type_for(std::string_view path);

// Decodes %XX escapes; none when an escape is malformed or decodes to NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace quorvel::shell
