#pragma once
// Downloading the update installer into a new file in the temporary folder.
//
// A one-byte range request comes first. A server that answers it with a partial
// reply and a valid total gets a segmented download: 256 KiB ranges, up to four
// at a time on threads of their own, each tried up to three times, written to the
// file strictly in order (so at most 1 MiB is held). Any other answer is read as a
// single stream, continuing on that first reply. Both paths check the 512 MiB
// limit before each write, hash the bytes while writing, report progress on the
// caller's channel and delete the file on every failure.
//
// Runs on the installation's worker thread; blocking throughout.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvel::desktop {

inline constexpr std::uint64_t kInstallerSizeLimit = 536'870'912;  // 512 MiB; exactly this is allowed
inline constexpr std::size_t kInstallerReadBytes = 65'536;
inline constexpr std::uint64_t kInstallerSegmentBytes = 262'144;
inline constexpr std::size_t kInstallerSegmentsPerBatch = 4;
inline constexpr std::chrono::milliseconds kProgressSpacing{250};

// The caller's progress channel and when it last got a message. Messages are
// "[received,total]" or "[received,null]"; one is due when the received count
// reaches a known total, or 250 ms after the last one (the first: after `started`).
class ProgressSink {
public:
    using Send = std::function<void(std::string message_json)>;
    ProgressSink(Send send, std::chrono::steady_clock::time_point started)
        : send_(std::move(send)), last_(started) {}

    // report_download_progress: sends when due; a failure to send is ignored.
    void report(std::uint64_t received, std::optional<std::uint64_t> total);

private:
    Send send_;
    std::chrono::steady_clock::time_point last_;
};

struct InstallerDownloadSettings {
    std::filesystem::path temporary_folder;
    // Trusted beside the system store (the endpoint table's "caFile").
    std::optional<std::filesystem::path> extra_ca_file;
};

// The installer's path on success; on failure the message and no file left behind.
Result<std::filesystem::path> download_installer(std::string_view url, std::string_view expected_sha256,
                                                 ProgressSink& progress, const InstallerDownloadSettings& settings);

// The N of a probe's "bytes 0-0/N" (1 <= N <= 512 MiB), or none.
std::optional<std::uint64_t> parse_content_range_total(std::string_view value);

// "quorvel-weather-update-<pid>-<ns>-<n>.exe", taking the next counter value.
std::string next_installer_file_name(std::chrono::system_clock::time_point now);

// The text of a refused status: "HTTP status client error (404 Not Found) for url (<url>)".
std::string http_status_error_text(long status, std::string_view url);

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace quorvel::desktop
