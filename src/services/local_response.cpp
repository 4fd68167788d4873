/*
 * Collects an HTTP answer under a fixed byte limit and turns it into checked text. The head sets
 * the status, content type and encoding; chunks then pile up raw, and nothing is decoded until
 * finish(), which inflates, checks for UTF-8 and moves the body out. A recorded failure makes
 * take_chunk refuse further chunks and is what finish() returns. Since finish() gives the body
 * away, it is called once, after the transfer has ended.
 */
#include "services/local_response.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "support/text_length.hpp"
#include "support/ascii_case.hpp"
#include "support/text_trim.hpp"

namespace quorvel::services {
namespace {

constexpr std::size_t kInflateBufferBytes = 32 * 1024;

// Bytes from 0x80 up are refused whether char is signed (they compare below the space) or unsigned
// (above '~').
bool is_visible_or_tab(char c) { return c == '\t' || (c >= ' ' && c <= '~'); }

std::string trimmed_lower(std::string_view text) { return support::lower_ascii(support::trim_ascii_space(text)); }

}  // namespace

std::optional<std::string> visible_header_value(const HttpResponseHead& head, std::string_view name) {
    const std::string* value = head.header(name);
    if (!value || !std::all_of(value->begin(), value->end(), is_visible_or_tab)) return std::nullopt;
    return *value;
}

void LocalResponseReader::take_head(const HttpResponseHead& head) {
    status_ = head.status;
    encoding_ = trimmed_lower(visible_header_value(head, "content-encoding").value_or(""));
    content_type_ = visible_header_value(head, "content-type").value_or(std::string(kDefaultLocalContentType));
}

bool LocalResponseReader::take_chunk(std::string_view chunk) {
    if (failure_) return false;
    // buffer_ never grows past limit_, so the subtraction cannot wrap, as adding the two sizes
    // could. With a limit of 10 and 7 bytes held, a chunk of 3 fits and one of 4 is refused whole.
    if (chunk.size() > limit_ - buffer_.size()) {
        failure_ = kResponseTooLarge;
        return false;
    }
    buffer_.append(chunk);
    return true;
}

HttpStreamHandler LocalResponseReader::stream_handler() {
    HttpStreamHandler handler;
    handler.on_head = [this](const HttpResponseHead& head) {
        take_head(head);
        return true;
    };
    handler.on_data = [this](std::string_view chunk) { return take_chunk(chunk); };
    return handler;
}

Result<std::string> gunzip_bounded(std::string_view compressed, std::size_t limit) {
    z_stream stream{};
    // 16 + window bits: a gzip wrapper only (no zlib or raw deflate).
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail(kResponseDecompressFailed);
    std::string output;
    std::array<unsigned char, kInflateBufferBytes> buffer{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int code = Z_OK;
    while (code != Z_STREAM_END) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        code = inflate(&stream, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END) break;
        const std::size_t produced = buffer.size() - stream.avail_out;
        // Never keep more than limit + 1 bytes of output.
        const std::size_t room = limit + 1 - output.size();
        // room is at least 1 here, since the loop ends once output passes limit. With limit 10 and
        // 8 bytes kept, room is 3: a full buffer adds 3 bytes, and the 11 now held prove the
        // excess.
        output.append(reinterpret_cast<const char*>(buffer.data()), std::min(produced, room));
        if (output.size() > limit) break;
        if (code == Z_OK && produced == 0 && stream.avail_in == 0) {
            code = Z_BUF_ERROR;  // the member ends early
            break;
        }
    }
    inflateEnd(&stream);
    // Size is tested first: stopping on excess can leave code at Z_OK, which the next test would
    // report as a broken stream.
    if (output.size() > limit) return fail(kResponseTooLarge);
    if (code != Z_STREAM_END) return fail(kResponseDecompressFailed);
    return output;
}

Result<LocalResponse> LocalResponseReader::finish() {
    if (failure_) return fail(*failure_);
    std::string body;
    if (encoding_.empty() || encoding_ == "identity") {
        if (buffer_.size() > limit_) return fail(kResponseTooLarge);
        body = std::move(buffer_);
    } else if (encoding_ == "gzip" || encoding_ == "x-gzip") {
        auto decoded = gunzip_bounded(buffer_, limit_);
        if (!decoded) return std::move(decoded).take_error();
        body = std::move(decoded).value();
    } else {
        return fail(kResponseEncodingUnsupported);
    }
    // Checked after decoding, as raw gzip bytes are not UTF-8 text.
    if (!is_valid_utf8(body)) return fail(kResponseNotUtf8);
    return LocalResponse{static_cast<std::uint16_t>(status_), content_type_, std::move(body)};
}

}  // namespace quorvel::services
