/*
 * Turns one socket message into a report by passing its body through transport decoding,
 * unpacking, a size check and a text check, each step working on the bytes the one before it left.
 * The two unpackers share one output cap and count what they really produce, so a small input
 * cannot grow without bound. The first failing step returns its code and no partial report is
 * built.
 */
#include "dmdata/dmdata_decode.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <nlohmann/json.hpp>
#include <zip.h>
#include <zlib.h>

#include "support/base64.hpp"
#include "support/text_length.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

// One byte above the cap, so that a body of exactly 16,777,216 bytes passes while a longer one is
// seen to be too long instead of being cut off silently.
constexpr std::size_t kReadLimit = kMaxDecodedBodyBytes + 1;
constexpr std::size_t kGzipInputChunk = 32 * 1024;
constexpr std::array<std::string_view, 4> kDecodeClassifications = {"eew.forecast", "eew.warning", "eew.realtime",
                                                              "telegram.earthquake"};

Error code(std::string_view text) { return fail(std::string(text)); }

bool is_text_member(const json& message, std::string_view name) {
    auto found = message.find(name);
    return found != message.end() && found->is_string();
}

// An absent member becomes null, so the report has the same members whatever the message left out.
json copy_or_null(const json& message, std::string_view name) {
    auto found = message.find(name);
    return found == message.end() ? json(nullptr) : *found;
}

struct ZipArchiveCloser {
    // Discarding closes the archive without writing anything back, which suits one that is only
    // read; it also releases the source the archive owns.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads an open entry to its end through the read limit.
Result<std::string> read_single_zip_entry(zip_file_t* file) {
    std::string out;
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) return code("invalid_compression");
        if (got == 0) break;
        const auto size = static_cast<std::size_t>(got);
        // At the top of the loop `out` is at most the cap, so `room` is at least 1 and cannot
        // wrap. With 16,777,210 bytes held, `room` is 7: a full buffer adds 7 bytes, the length
        // becomes 16,777,217 and the next check fails.
        const std::size_t room = kReadLimit - out.size();
        out.append(buffer.data(), std::min(size, room));
        if (out.size() > kMaxDecodedBodyBytes) return code("oversized_body");
    }
    return out;
}

}  // namespace

Result<std::string> gunzip_telegram_body(std::string_view bytes) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper only, with its CRC and length checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return code("invalid_compression");
    // Releases zlib's state on every return below; it is set up only after `inflateInit2` has
    // succeeded.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    std::string out;
    std::array<unsigned char, 64 * 1024> buffer{};
    std::size_t offset = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        // New input is given only once zlib has used up the last chunk, since replacing `next_in`
        // earlier would lose bytes. Empty input fails here on the first pass.
        if (stream.avail_in == 0) {
            if (offset >= bytes.size()) return code("invalid_compression");  // truncated
            const std::size_t take = std::min(kGzipInputChunk, bytes.size() - offset);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
            stream.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // `Z_BUF_ERROR` with no input left only means that zlib could not go on yet. The next pass
        // supplies more bytes or, when there are none, ends in the truncation check.
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && stream.avail_in == 0))
            return code("invalid_compression");
        const std::size_t produced = buffer.size() - stream.avail_out;
        const std::size_t room = kReadLimit - out.size();
        out.append(reinterpret_cast<const char*>(buffer.data()), std::min(produced, room));
        if (out.size() > kMaxDecodedBodyBytes) return code("oversized_body");
    }
    // The loop stops at the end of the first member, so bytes after it are ignored.
    return out;
}

Result<std::string> unzip_single_entry(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it reads the caller's bytes in place, so they
    // must outlive the archive. They do, as the archive is closed before this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) return code("invalid_compression");
    zip_error_init(&error);
    zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!opened) {
        // Opening takes over the source only when it succeeds; after a failure it must be freed
        // here.
        zip_source_free(source);
        return code("invalid_compression");
    }
    std::unique_ptr<zip_t, ZipArchiveCloser> archive(opened);
    if (zip_get_num_entries(archive.get(), 0) != 1) return code("ambiguous_zip");
    // Declared after `archive` so that it is destroyed first: an entry has to be closed before its
    // archive is discarded.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), 0, 0));
    if (!file) return code("invalid_compression");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), 0, 0, &stat) != 0) return code("invalid_compression");
    if (stat.valid & ZIP_STAT_NAME) {
        // A name ending in a slash or backslash denotes a folder, which has no body to read.
        std::string_view name = stat.name ? stat.name : "";
        if (name.ends_with('/') || name.ends_with('\\')) return code("invalid_compression");
    }
    // An early exit on the declared size, with a different code from the one for data that really
    // exceeds the cap. The declared size may be absent, so the reader still counts for itself.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxDecodedBodyBytes) return code("invalid_compression");
    return read_single_zip_entry(file.get());
}

Result<json> decode_dmdata_data_message(json message) {
    // 1. Envelope
    if (!message.is_object() || !is_text_member(message, "body") || !is_text_member(message, "id") ||
        !is_text_member(message, "classification"))
        return code("invalid_body");
    const std::string& body = message["body"].get_ref<const std::string&>();
    if (body.size() > kMaxDataBodyBytes) return code("invalid_body");
    const std::string& classification = message["classification"].get_ref<const std::string&>();
    if (std::find(kDecodeClassifications.begin(), kDecodeClassifications.end(), classification) == kDecodeClassifications.end())
        return code("invalid_body");

    // 2. Encoding
    std::string bytes;
    auto encoding = message.find("encoding");
    // A missing or non-text `encoding` counts as plain UTF-8; only a text value that is not known
    // is refused.
    if (encoding == message.end() || !encoding->is_string() || *encoding == "utf-8") {
        bytes = body;
    } else if (*encoding == "base64") {
        auto decoded = base64_decode_standard(body);
        if (!decoded) return code("invalid_encoding");
        bytes = std::move(decoded).value();
    } else {
        return code("invalid_encoding");
    }

    // 3. Compression
    auto compression = message.find("compression");
    if (compression != message.end() && compression->is_string()) {
        // Starts as a failure so that any name other than the two below, the empty string
        // included, ends as unsupported. A missing or null `compression` skips the whole step.
        Result<std::string> unpacked = code("unsupported_compression");
        if (*compression == "gzip") {
            unpacked = gunzip_telegram_body(bytes);
        } else if (*compression == "zip") {
            unpacked = unzip_single_entry(bytes);
        }
        if (!unpacked) return std::move(unpacked).take_error();
        bytes = std::move(unpacked).value();
    }

    // 4. Size
    if (bytes.size() > kMaxDecodedBodyBytes) return code("oversized_body");

    // 5. Text
    const json format = copy_or_null(message, "format");
    std::string text;
    // Binary bytes need not be valid UTF-8, which JSON text must be, so they travel as Base64;
    // every other format has to pass the UTF-8 check.
    if (format.is_string() && format == "binary") {
        text = base64_encode_standard(bytes);
    } else {
        if (!is_valid_utf8(bytes)) return code("invalid_text");
        text = std::move(bytes);
    }

    // 6. Report
    json report = json::object();
    report["id"] = message["id"];
    report["classification"] = message["classification"];
    report["head"] = copy_or_null(message, "head");
    report["xmlReport"] = copy_or_null(message, "xmlReport");
    report["format"] = format;
    report["body"] = std::move(text);
    return report;
}

}  // namespace quorvel::dmdata
