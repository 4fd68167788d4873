// Downloading the update installer from a release host on 127.0.0.1 over TLS:
// the probe, the segmented and single-stream paths, the limits, the retries, the
// progress messages and the clean-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "desktop/installer_download.hpp"
#include "fakes/release_host.hpp"
#include "test_support.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeRequest;
using test::FakeResponse;

constexpr std::string_view kPath = "/downloads/windows-x64/1.0.13/x/QuorvelWeather-setup.exe";

std::string installer_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("quorvel-weather-update-")) found.push_back(entry.path());
    }
    return found;
}

class InstallerDownload : public testing::Test {
protected:
    struct Outcome {
        Result<fs::path> path = fail("not run");
        std::vector<std::string> progress;
    };

    Outcome download(std::string_view url, std::string_view sha256) {
        Outcome outcome;
        ProgressSink sink([&](std::string message) { outcome.progress.push_back(std::move(message)); },
                          std::chrono::steady_clock::now());
        outcome.path = download_installer(url, sha256, sink, {temp_.path(), test::TestCa::instance().ca_file()});
        if (!outcome.path) {
            EXPECT_TRUE(leftovers(temp_.path()).empty()) << "a failed download left its file behind";
        }
        return outcome;
    }
    Outcome download(std::string_view sha256) { return download(host_.url(kPath), sha256); }

    std::string error_of(const Outcome& outcome) {
        return outcome.path ? "(ok) " + outcome.path->string() : outcome.path.error();
    }

    test::TempDir temp_;
    test::FakeReleaseHost host_;
};

TEST_F(InstallerDownload, RefusesUnsafeUrlsAndDigestsBeforeAnyRequest) {
    const std::string sha(64, 'a');
    struct Case {
        std::string url;
        std::string sha256;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not a url", sha, "更新下载链接无效"},
        {"/relative/setup.exe", sha, "更新下载链接无效"},
        {host_.url(kPath).replace(0, 5, "http"), sha, "自动更新只接受 HTTPS 下载链接"},
        {"https://user:secret@127.0.0.1:1/setup.exe", sha, "自动更新只接受 HTTPS 下载链接"},
        {"https://user@127.0.0.1:1/setup.exe", sha, "自动更新只接受 HTTPS 下载链接"},
        {"https://127.0.0.1:1/setup.exe/", sha, "Windows 自动更新链接必须指向 EXE 安装包"},
        {"https://127.0.0.1:1/setup.msi", sha, "Windows 自动更新链接必须指向 EXE 安装包"},
        {"https://127.0.0.1:1/setup?x=.exe", sha, "Windows 自动更新链接必须指向 EXE 安装包"},
        {"https://127.0.0.1:1/setup.exe", std::string(63, 'a'), "更新安装包 SHA-256 无效"},
        {"https://127.0.0.1:1/setup.exe", std::string(63, 'a') + "g", "更新安装包 SHA-256 无效"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(download(c.url, c.sha256)), c.error) << c.url;
    EXPECT_TRUE(host_.http().requests().empty());

    // An upper-case ".EXE" with a query, and a digest with blanks around it in
    // upper case, pass the checks: the request is made (and fails on the closed port).
    std::string upper = " " + std::string(64, 'A') + "\t";
    EXPECT_TRUE(error_of(download("https://127.0.0.1:1/SETUP.EXE?channel=beta#top", upper))
                    .starts_with("更新安装包下载失败："));
}

TEST_F(InstallerDownload, FetchesRangesInOrderedBatchesOfFourAndWritesTheFileInOrder) {
    const std::string bytes = installer_bytes(1'048'577);
    host_.publish(std::string(kPath), bytes);

    auto outcome = download(test::sha256_hex_of(bytes));
    ASSERT_TRUE(outcome.path) << outcome.path.error();
    EXPECT_EQ(outcome.path->parent_path(), temp_.path());
    EXPECT_TRUE(outcome.path->filename().string().starts_with("quorvel-weather-update-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(outcome.path->extension(), ".exe");
    EXPECT_EQ(test::read_file(*outcome.path), bytes);
    EXPECT_EQ(fs::status(*outcome.path).permissions() & fs::perms::all, fs::perms::owner_all);

    auto ranges = host_.ranges_requested(kPath);
    ASSERT_EQ(ranges.size(), 6u);
    EXPECT_EQ(ranges.front(), "bytes=0-0");
    // The first batch runs in parallel, so its four requests arrive in any order.
    std::multiset<std::string> batch(ranges.begin() + 1, ranges.begin() + 5);
    EXPECT_EQ(batch, (std::multiset<std::string>{"bytes=0-262143", "bytes=262144-524287", "bytes=524288-786431",
                                                 "bytes=786432-1048575"}));
    EXPECT_EQ(ranges.back(), "bytes=1048576-1048576");
    for (const auto& request : host_.http().requests()) {
        ASSERT_NE(request.header("Accept-Encoding"), nullptr);
        EXPECT_EQ(*request.header("Accept-Encoding"), "identity");
    }
    // The complete count on the read that completes it and on the final empty read.
    ASSERT_GE(outcome.progress.size(), 2u);
    EXPECT_EQ(outcome.progress.back(), "[1048577,1048577]");
    EXPECT_EQ(outcome.progress[outcome.progress.size() - 2], "[1048577,1048577]");
}

TEST_F(InstallerDownload, ProgressIsSpacedByAQuarterSecondExceptTheCompleteCount) {
    const std::string bytes = installer_bytes(262'144 * 3);
    auto shared = std::make_shared<const std::string>(bytes);
    host_.publish(std::string(kPath), shared);
    // Each segment takes 0.3 s: the batch arrives after the first message is due.
    host_.fault([shared](const FakeRequest& request) -> std::optional<FakeResponse> {
        const std::string* range = request.header("Range");
        if (!range || *range == "bytes=0-0") return std::nullopt;
        auto answer = test::ranged_answer(shared, range);
        answer.delay = 300ms;
        return answer;
    });
    auto started = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::time_point> sent;
    std::vector<std::string> messages;
    ProgressSink sink(
        [&](std::string message) {
            sent.push_back(std::chrono::steady_clock::now());
            messages.push_back(std::move(message));
        },
        started);
    auto path = download_installer(host_.url(kPath), test::sha256_hex_of(bytes), sink,
                                   {temp_.path(), test::TestCa::instance().ca_file()});
    ASSERT_TRUE(path) << path.error();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), "[65536,786432]");
    EXPECT_GE(sent.front() - started, 250ms);
    for (std::size_t i = 1; i < messages.size(); ++i) {
        if (messages[i] != "[786432,786432]") {
            EXPECT_GE(sent[i] - sent[i - 1], 250ms) << messages[i];
        }
    }
    EXPECT_EQ(messages.back(), "[786432,786432]");
}

TEST_F(InstallerDownload, AServerIgnoringRangesIsReadAsOneStreamWithItsDeclaredTotal) {
    const std::string bytes = installer_bytes(300'000);
    host_.publish(std::string(kPath), bytes, /*ranges=*/false);
    auto outcome = download(test::sha256_hex_of(bytes));
    ASSERT_TRUE(outcome.path) << outcome.path.error();
    EXPECT_EQ(test::read_file(*outcome.path), bytes);
    EXPECT_EQ(host_.ranges_requested(kPath), std::vector<std::string>{"bytes=0-0"});
    EXPECT_EQ(outcome.progress.back(), "[300000,300000]");
}

TEST_F(InstallerDownload, AStreamWithoutDeclaredLengthReportsAnUnknownTotal) {
    const std::string bytes = installer_bytes(200'000);
    host_.http().route(std::string(kPath), FakeResponse{.body = bytes, .chunked = true});
    auto outcome = download(test::sha256_hex_of(bytes));
    ASSERT_TRUE(outcome.path) << outcome.path.error();
    EXPECT_EQ(test::read_file(*outcome.path), bytes);
    for (const auto& message : outcome.progress) EXPECT_TRUE(message.ends_with(",null]")) << message;
}

TEST_F(InstallerDownload, DeclaredOrPartialSizesOutsideTheLimitAreRefusedBeforeAnyWrite) {
    const std::string sha(64, '0');
    host_.http().route(std::string(kPath), FakeResponse{.body = std::string(1000, 'x'), .content_length = 536'870'913});
    EXPECT_EQ(error_of(download(sha)), "更新安装包超过 512 MB 安全限制");

    const std::vector<std::optional<std::string>> bad_totals = {
        "bytes 0-0/*", "bytes 0-0/0", "bytes 0-0/536870913", std::nullopt, "bytes 0-0/12x", "bytes 0-1/10",
        "bytes 0-0/18446744073709551616", "bytes  0-0/10"};
    for (const auto& total : bad_totals) {
        FakeResponse partial{.status = 206, .body = "x"};
        if (total) partial.headers = {{"Content-Range", *total}};
        host_.http().route(std::string(kPath), partial);
        EXPECT_EQ(error_of(download(sha)), "服务器返回的安装包大小无效或超过 512 MB 安全限制")
            << total.value_or("(none)");
    }
    EXPECT_EQ(parse_content_range_total("bytes 0-0/+536870912"), 536'870'912u);
    EXPECT_EQ(parse_content_range_total("bytes 0-0/1"), 1u);
}

TEST_F(InstallerDownload, AOneByteFileIsOneSegment) {
    host_.publish(std::string(kPath), std::string("Z"));
    auto outcome = download(test::sha256_hex_of("Z"));
    ASSERT_TRUE(outcome.path) << outcome.path.error();
    EXPECT_EQ(host_.ranges_requested(kPath), (std::vector<std::string>{"bytes=0-0", "bytes=0-0"}));
    EXPECT_EQ(outcome.progress, (std::vector<std::string>{"[1,1]", "[1,1]"}));
}

TEST_F(InstallerDownload, ASegmentAnsweredWholeFailsAfterThreeAttempts) {
    const std::string bytes = installer_bytes(600'000);
    auto shared = std::make_shared<const std::string>(bytes);
    host_.publish(std::string(kPath), shared);
    host_.fault([shared](const FakeRequest& request) -> std::optional<FakeResponse> {
        const std::string* range = request.header("Range");
        if (range && *range == "bytes=262144-524287") return test::ranged_answer(shared, nullptr);
        return std::nullopt;
    });
    EXPECT_EQ(error_of(download(test::sha256_hex_of(bytes))),
              "读取更新安装包失败：下载分段失败（已重试）：服务器返回的下载分段不匹配");
    auto ranges = host_.ranges_requested(kPath);
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=262144-524287"), 3);
}

TEST_F(InstallerDownload, ASegmentThatFailsTwiceIsRetriedAfterHalfASecondAndThenASecond) {
    const std::string bytes = installer_bytes(600'000);
    auto shared = std::make_shared<const std::string>(bytes);
    host_.publish(std::string(kPath), shared);
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> attempts;
    host_.fault([&, shared](const FakeRequest& request) -> std::optional<FakeResponse> {
        const std::string* range = request.header("Range");
        if (!range || *range != "bytes=524288-599999") return std::nullopt;
        std::lock_guard lock(mutex);
        attempts.push_back(std::chrono::steady_clock::now());
        if (attempts.size() <= 2) return FakeResponse{.status = 503, .body = "busy"};
        return std::nullopt;
    });
    auto outcome = download(test::sha256_hex_of(bytes));
    ASSERT_TRUE(outcome.path) << outcome.path.error();
    EXPECT_EQ(test::read_file(*outcome.path), bytes);
    std::lock_guard lock(mutex);
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_GE(attempts[1] - attempts[0], 500ms);
    EXPECT_GE(attempts[2] - attempts[1], 1000ms);
}

TEST_F(InstallerDownload, WhenSegmentsOfABatchFailTheLaterOnesErrorIsKept) {
    const std::string bytes = installer_bytes(900'000);
    auto shared = std::make_shared<const std::string>(bytes);
    host_.publish(std::string(kPath), shared);
    host_.fault([shared, bytes](const FakeRequest& request) -> std::optional<FakeResponse> {
        const std::string* range = request.header("Range");
        if (!range) return std::nullopt;
        if (*range == "bytes=0-262143") return FakeResponse{.status = 416};
        if (*range == "bytes=524288-786431") {
            // The right range header over a body that stops short.
            return FakeResponse{.status = 206, .headers = {{"Content-Range", "bytes 524288-786431/900000"}},
                                .body = bytes.substr(524288, 1000)};
        }
        return std::nullopt;
    });
    EXPECT_EQ(error_of(download(test::sha256_hex_of(bytes))),
              "读取更新安装包失败：下载分段失败（已重试）：下载分段长度不完整");
}

TEST_F(InstallerDownload, FailuresOfTheBodyDeleteTheFile) {
    const std::string bytes = installer_bytes(100'000);
    struct Case {
        const char* name;
        FakeResponse response;
        std::string sha256;
        std::string error;
    };
    std::vector<Case> cases = {
        {"digest", FakeResponse{.body = bytes}, std::string(64, 'f'), "更新安装包完整性校验失败，已取消安装"},
        {"empty", FakeResponse{.body = ""}, test::sha256_hex_of(""), "更新安装包为空，已取消安装"},
        {"redirect not followed", FakeResponse{.status = 302, .headers = {{"Location", "/elsewhere.exe"}}},
         test::sha256_hex_of(bytes), "更新安装包完整性校验失败，已取消安装"},
        {"server gone", FakeResponse{.body = bytes.substr(0, 5000), .content_length = 100'000},
         test::sha256_hex_of(bytes), "读取更新安装包失败："},
        {"not found", FakeResponse{.status = 404, .body = "missing"}, test::sha256_hex_of(bytes),
         "更新安装包下载失败：HTTP status client error (404 Not Found) for url (" + host_.url(kPath) + ")"},
    };
    for (auto& c : cases) {
        host_.http().route(std::string(kPath), c.response);
        auto error = error_of(download(c.sha256));
        EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    }
}

TEST_F(InstallerDownload, FileNamesCarryProcessTimeAndARisingCounter) {
    auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'765'699'200'123'456'789));
    auto first = next_installer_file_name(now);
    auto second = next_installer_file_name(now);
    const std::string stem = "quorvel-weather-update-" + std::to_string(::getpid()) + "-1765699200123456789-";
    ASSERT_TRUE(first.starts_with(stem)) << first;
    ASSERT_TRUE(second.starts_with(stem)) << second;
    EXPECT_EQ(std::stoull(second.substr(stem.size())), std::stoull(first.substr(stem.size())) + 1);
    EXPECT_TRUE(second.ends_with(".exe"));
}

}  // namespace
}  // namespace quorvel::desktop
