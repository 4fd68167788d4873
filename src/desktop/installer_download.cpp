#include "desktop/installer_download.hpp"


#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/new_file.hpp"
#include "support/ascii_case.hpp"
#include "support/curl_url.hpp"
#include "support/digits.hpp"
#include "support/http_reason.hpp"
#include "support/text_trim.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTooLarge = "更新安装包超过 512 MB 安全限制";
constexpr std::string_view kInvalidTotal = "服务器返回的安装包大小无效或超过 512 MB 安全限制";
constexpr std::string_view kReadFailed = "读取更新安装包失败：";
constexpr std::string_view kSegmentMismatch = "服务器返回的下载分段不匹配";
constexpr std::string_view kSegmentIncomplete = "下载分段长度不完整";
constexpr std::string_view kSegmentCrashed = "下载任务异常结束";

constexpr auto kConnectTimeout = 20s;
constexpr auto kStreamTimeout = 900s;
constexpr auto kSegmentTimeout = 90s;
constexpr int kSegmentAttempts = 3;
constexpr std::chrono::milliseconds kRetryPauses[] = {500ms, 1000ms};

std::atomic<std::uint64_t> temporary_file_counter{0};

// The exact body length a reply declares; none for a chunked or undeclared body.
std::optional<std::uint64_t> declared_length(const HttpResponseHead& head) {
    if (head.header("Transfer-Encoding")) return std::nullopt;
    const std::string* length = head.header("Content-Length");
    return length ? support::read_unsigned<std::uint64_t>(*length) : std::nullopt;
}

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

HttpRequest installer_request(std::string_view url, std::string range, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = std::string(url);
    request.headers = {{"Range", std::move(range)}, {"Accept-Encoding", "identity"}};
    request.timeout = timeout;
    request.connect_timeout = kConnectTimeout;
    request.follow_redirects = false;
    request.https_only = true;
    // The callers bound what they keep themselves.
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();
    return request;
}

// SHA-256 over the bytes as they are written.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
    void update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &size);
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < size; ++i) {
            text.push_back(digits[digest[i] >> 4]);
            text.push_back(digits[digest[i] & 0x0f]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// The new installer file: created as new, mode 0700 so that it can be started;
// deleted when dropped unless it was kept.
class TemporaryInstaller {
public:
    static Result<TemporaryInstaller> create(const fs::path& folder) {
        auto now = std::chrono::system_clock::now();
        if (now.time_since_epoch().count() < 0) return fail("无法读取系统时间：system clock is before 1970");
        fs::path path = folder / next_installer_file_name(now);
        auto file = platform::NewFile::create(path, /*executable=*/true);
        if (!file) return fail("无法创建更新临时文件：" + file.error());
        return TemporaryInstaller(std::move(path), std::move(file).value());
    }

    TemporaryInstaller(TemporaryInstaller&& other) noexcept
        : path_(std::move(other.path_)), file_(std::move(other.file_)), kept_(std::exchange(other.kept_, true)) {}
    TemporaryInstaller& operator=(TemporaryInstaller&&) = delete;
    ~TemporaryInstaller() {
        file_.close();
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    Status write(std::string_view bytes) {
        if (auto written = file_.write(bytes); !written) return fail("写入更新临时文件失败：" + written.error());
        return {};
    }

    Status sync() {
        if (auto synced = file_.sync(); !synced) return fail("同步更新临时文件失败：" + synced.error());
        return {};
    }

    // Closes the file and leaves it for the installer.
    fs::path keep() {
        file_.close();
        kept_ = true;
        return path_;
    }

private:
    TemporaryInstaller(fs::path path, platform::NewFile file) : path_(std::move(path)), file_(std::move(file)) {}

    fs::path path_;
    platform::NewFile file_;
    bool kept_ = false;
};

// What both paths share: counting, the size limit, writing, hashing, progress.
class InstallerWriter {
public:
    static Result<InstallerWriter> create(const fs::path& folder, ProgressSink& progress,
                                          std::optional<std::uint64_t> total) {
        auto file = TemporaryInstaller::create(folder);
        if (!file) return std::move(file).take_error();
        return InstallerWriter(std::move(file).value(), progress, total);
    }

    // One read from the source, handed on in pieces of at most 64 KiB.
    Status take(std::string_view bytes) {
        while (!bytes.empty()) {
            auto piece = bytes.substr(0, kInstallerReadBytes);
            bytes.remove_prefix(piece.size());
            if (auto stored = take_piece(piece); !stored) return stored;
        }
        return {};
    }

    // The end of the body (the empty read): flush, compare, keep.
    Result<fs::path> finish(std::string_view expected_sha256) {
        progress_.report(received_, total_);
        if (auto synced = file_.sync(); !synced) return std::move(synced).take_error();
        if (digest_.hex() != expected_sha256) return fail("更新安装包完整性校验失败，已取消安装");
        if (stored_ == 0) return fail("更新安装包为空，已取消安装");
        return file_.keep();
    }

private:
    InstallerWriter(TemporaryInstaller file, ProgressSink& progress, std::optional<std::uint64_t> total)
        : file_(std::move(file)), progress_(progress), total_(total) {}

    Status take_piece(std::string_view piece) {
        received_ += piece.size();
        progress_.report(received_, total_);
        stored_ += piece.size();
        if (stored_ > kInstallerSizeLimit) return fail(std::string(kTooLarge));
        if (auto written = file_.write(piece); !written) return written;
        digest_.update(piece);
        return {};
    }

    TemporaryInstaller file_;
    ProgressSink& progress_;
    std::optional<std::uint64_t> total_;
    std::uint64_t received_ = 0;
    std::uint64_t stored_ = 0;
    Sha256 digest_;
};

// ---------------------------------------------------------------------------
// Segments

Result<std::string> fetch_segment_once(HttpClient& client, std::string_view url, std::uint64_t start,
                                       std::uint64_t end, std::uint64_t total) {
    const std::string expected_range =
        "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total);
    const std::size_t wanted = static_cast<std::size_t>(end - start + 1);
    std::optional<std::string_view> refused;
    std::string body;
    HttpStreamHandler handler;
    handler.on_head = [&](const HttpResponseHead& head) {
        const std::string* range = head.header("Content-Range");
        if (head.status != 206 || !range || !visible_ascii(*range) || *range != expected_range) {
            refused = kSegmentMismatch;
            return false;
        }
        body.reserve(wanted);
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (chunk.size() > wanted - body.size()) {
            refused = kSegmentIncomplete;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto head = client.stream(
        installer_request(url, "bytes=" + std::to_string(start) + "-" + std::to_string(end), kSegmentTimeout),
        std::move(handler));
    if (refused) return fail(std::string(*refused));
    if (!head) return std::move(head).take_error();
    if (body.size() != wanted) return fail(std::string(kSegmentIncomplete));
    return body;
}

// download_installer_segment: three attempts, pausing 0.5 s and then 1 s.
Result<std::string> download_installer_segment(HttpClient& client, std::string_view url, std::uint64_t start,
                                               std::uint64_t end, std::uint64_t total) {
    std::string last_error;
    for (int attempt = 0; attempt < kSegmentAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kRetryPauses[attempt - 1]);
        auto segment = fetch_segment_once(client, url, start, end, total);
        if (segment) return segment;
        last_error = segment.error();
    }
    return fail("下载分段失败（已重试）：" + last_error);
}

struct SegmentSlot {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // Stays this when the thread could not start or ended abnormally.
    Result<std::string> result = fail(std::string(kSegmentCrashed));
    std::thread thread;
};

// One batch of up to four ranges from `next`, fetched in parallel and joined in
// start order; the error of the last failed segment wins.
Result<std::vector<std::string>> fetch_batch(HttpClient& client, std::string_view url, std::uint64_t& next,
                                             std::uint64_t total) {
    std::vector<SegmentSlot> slots(kInstallerSegmentsPerBatch);
    std::size_t used = 0;
    for (; used < slots.size() && next < total; ++used) {
        SegmentSlot& slot = slots[used];
        slot.start = next;
        slot.end = std::min(next + kInstallerSegmentBytes, total) - 1;
        next = slot.end + 1;
        try {
            slot.thread = std::thread([&client, url = std::string(url), &slot, total] {
                try {
                    slot.result = download_installer_segment(client, url, slot.start, slot.end, total);
                } catch (...) {
                    slot.result = fail(std::string(kSegmentCrashed));
                }
            });
        } catch (...) {
            ++used;  // this slot keeps its failure
            break;
        }
    }
    std::optional<std::string> error;
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < used; ++i) {
        if (slots[i].thread.joinable()) slots[i].thread.join();
        if (!slots[i].result) {
            error = slots[i].result.error();
        } else {
            segments.push_back(std::move(slots[i].result).value());
        }
    }
    if (error) return fail(*error);
    return segments;
}

Result<fs::path> download_installer_segmented(HttpClient& client, std::string_view url, std::uint64_t total,
                                              std::string_view expected_sha256, ProgressSink& progress,
                                              const InstallerDownloadSettings& settings) {
    auto writer = InstallerWriter::create(settings.temporary_folder, progress, total);
    if (!writer) return std::move(writer).take_error();
    std::uint64_t next = 0;
    while (next < total) {
        auto batch = fetch_batch(client, url, next, total);
        if (!batch) return fail(std::string(kReadFailed) + batch.error());
        for (auto& segment : *batch) {
            if (auto taken = writer->take(segment); !taken) return std::move(taken).take_error();
            std::string().swap(segment);
        }
    }
    return writer->finish(expected_sha256);
}

// ---------------------------------------------------------------------------
// Checks before any request

using support::lower_ascii;

Status check_installer_url(std::string_view url) {
    CurlUrl parsed = make_curl_url();
    const std::string text(url);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail("更新下载链接无效");
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (!scheme || lower_ascii(*scheme) != "https" || url_part(parsed.get(), CURLUPART_USER) ||
        url_part(parsed.get(), CURLUPART_PASSWORD))
        return fail("自动更新只接受 HTTPS 下载链接");
    std::string path = lower_ascii(url_part(parsed.get(), CURLUPART_PATH).value_or(""));
    if (path.size() < 4 || !path.ends_with(".exe")) return fail("Windows 自动更新链接必须指向 EXE 安装包");
    return {};
}

// The SHA-256 the file is checked against: trimmed, lower case, 64 hexadecimal characters.
Result<std::string> normalized_sha256(std::string_view text) {
    std::string lowered = lower_ascii(support::trim_ascii_space(text));
    if (!support::is_hex_run(lowered, 64))
        return fail("更新安装包 SHA-256 无效");
    return lowered;
}

// The probe: one byte asked for. A partial reply with a valid total goes on
// segmented; any other reply is read on as the single stream.
Result<fs::path> probe_and_download(std::string_view url, const std::string& expected_sha256,
                                    ProgressSink& progress, const InstallerDownloadSettings& settings) {
    std::unique_ptr<HttpClient> first;
    try {
        first = std::make_unique<HttpClient>(HttpClientOptions{.extra_ca_file = settings.extra_ca_file});
    } catch (const std::exception& error) {
        return fail(std::string("无法初始化更新下载：") + error.what());
    }
    std::optional<std::string> failure;
    bool partial = false;
    std::optional<std::uint64_t> partial_total;
    std::optional<InstallerWriter> writer;
    HttpStreamHandler handler;
    handler.on_head = [&](const HttpResponseHead& head) {
        if (head.status >= 400 && head.status <= 599) {
            failure = "更新安装包下载失败：" + http_status_error_text(head.status, url);
            return false;
        }
        auto length = declared_length(head);
        if (length && *length > kInstallerSizeLimit) {
            failure = std::string(kTooLarge);
            return false;
        }
        if (head.status == 206) {
            partial = true;
            if (const std::string* range = head.header("Content-Range")) partial_total = parse_content_range_total(*range);
            return false;
        }
        auto created = InstallerWriter::create(settings.temporary_folder, progress, length);
        if (!created) {
            failure = created.error();
            return false;
        }
        writer.emplace(std::move(created).value());
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (!writer) return false;
        if (auto taken = writer->take(chunk); !taken) {
            failure = taken.error();
            return false;
        }
        return true;
    };
    auto head = first->stream(installer_request(url, "bytes=0-0", kStreamTimeout), std::move(handler));
    if (failure) return fail(*failure);
    if (!head) {
        return fail(writer ? std::string(kReadFailed) + head.error() : "更新安装包下载失败：" + head.error());
    }
    first.reset();  // the probe's reply is done with
    if (partial) {
        if (!partial_total) return fail(std::string(kInvalidTotal));
        std::unique_ptr<HttpClient> second;
        try {
            second = std::make_unique<HttpClient>(HttpClientOptions{.extra_ca_file = settings.extra_ca_file});
        } catch (const std::exception& error) {
            return fail(std::string("无法初始化分段下载：") + error.what());
        }
        return download_installer_segmented(*second, url, *partial_total, expected_sha256, progress, settings);
    }
    if (!writer) return fail(std::string(kReadFailed) + "no reply");
    return writer->finish(expected_sha256);
}

}  // namespace

Result<fs::path> download_installer(std::string_view url, std::string_view expected_sha256, ProgressSink& progress,
                                    const InstallerDownloadSettings& settings) {
    if (auto checked = check_installer_url(url); !checked) return std::move(checked).take_error();
    auto sha256 = normalized_sha256(expected_sha256);
    if (!sha256) return std::move(sha256).take_error();
    return probe_and_download(url, *sha256, progress, settings);
}

std::string http_status_error_text(long status, std::string_view url) {
    std::string_view reason = http_reason_phrase(status);
    return "HTTP status " + std::string(status < 500 ? "client" : "server") + " error (" + std::to_string(status) +
           " " + std::string(reason.empty() ? "<unknown status code>" : reason) + ") for url (" + std::string(url) +
           ")";
}

void ProgressSink::report(std::uint64_t received, std::optional<std::uint64_t> total) {
    auto now = std::chrono::steady_clock::now();
    const bool complete = total && received == *total;
    if (!complete && now - last_ < kProgressSpacing) return;
    std::string message = "[" + std::to_string(received) + "," + (total ? std::to_string(*total) : "null") + "]";
    try {
        if (send_) send_(std::move(message));
    } catch (...) {
        // A page that went away does not stop the download.
    }
    last_ = now;
}

std::optional<std::uint64_t> parse_content_range_total(std::string_view value) {
    constexpr std::string_view prefix = "bytes 0-0/";
    if (!visible_ascii(value) || !value.starts_with(prefix)) return std::nullopt;
    std::string_view rest = value.substr(prefix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    auto total = support::read_unsigned<std::uint64_t>(rest);
    if (!total || *total < 1 || *total > kInstallerSizeLimit) return std::nullopt;
    return total;
}

std::string next_installer_file_name(std::chrono::system_clock::time_point now) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    return "quorvel-weather-update-" + std::to_string(::getpid()) + "-" + std::to_string(nanoseconds) + "-" +
           std::to_string(temporary_file_counter.fetch_add(1)) + ".exe";
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex();
}

}  // namespace quorvel::desktop
