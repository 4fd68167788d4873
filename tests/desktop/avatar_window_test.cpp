// The avatar upload in the real desktop program under a virtual display: the
// settings page, under the page's own content policy, scales a chosen PNG and
// encodes it as WebP (the web view answers PNG when asked for WebP, so the
// bundled WebAssembly encoder does it); the main window's account store sends
// it to the fake maker service.

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fakes/maker_service.hpp"
#include "desktop_session.hpp"
#include "support/base64.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
// Named: the unity build puts the desktop tests into one translation unit.
namespace avatar_window_test {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const avatar_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const avatar_desktop_program = nullptr;
#endif

constexpr const char* kToken = "Avatar-token_0123456789abcdefghijklmnopqrst";
constexpr const char* kPrefix = "data:image/webp;base64,";

test::FakeResponse json_answer(const json& body) {
    return {.headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

json user(const json& avatar) {
    return {{"id", "u1"}, {"qid", "10086"}, {"displayName", "小雀观测员"}, {"email", "observer@example.com"},
            {"avatarDataUrl", avatar}, {"createdAt", "2025-03-04T05:06:07Z"}, {"sessionLifetimeDays", 30}};
}

TEST(DesktopAvatar, AChosenPngIsUploadedAsWebPEncodedInThePage) {
    if (!avatar_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(avatar_desktop_program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const auto saved = test::run_ipc_host(
        {json{{"id", 1}, {"command", "save_account_session_token"}, {"args", {{"token", kToken}}}}.dump()}, home);
    ASSERT_EQ(test::answer_text_for(saved, 1), R"({"id":1,"ok":true,"value":null})") << saved.standard_error;

    test::FakeMakerService maker;
    maker.script("GET", "/v1/account/me", json_answer({{"user", user(nullptr)}}));
    maker.script("PATCH", "/v1/account/profile", json_answer({{"user", user(nullptr)}}));
    maker.script("GET", "/v1/app/announcements", json_answer({{"items", json::array()}, {"nextCursor", nullptr}}));
    maker.script("GET", "/v1/account/sync/settings", json_answer({{"settings", json::object()}, {"updatedAt", nullptr}}));

    const fs::path report = work.path() / "avatar.jsonl";
    const auto endpoints = test::offline_endpoints_file(
        work.path(), {{"page-maker-service", maker.origin()}, {"page-connect-sources", json::array({maker.origin()})}});
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_AVATAR", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + std::string(avatar_desktop_program) + "' > program.out 2> program.err\n");
    const int status = std::system(test::desktop_session_command(script).c_str());
    const std::string diagnostics = test::read_file(work.path() / "session.log") + test::read_file(work.path() / "program.err");
    ASSERT_EQ(status, 0) << diagnostics;

    const json line = test::last_report_line(report);
    ASSERT_TRUE(line.is_object()) << diagnostics;
    EXPECT_EQ(line["payload"]["message"], "头像已更新") << line.dump();

    const auto patches = maker.requests("PATCH", "/v1/account/profile");
    ASSERT_EQ(patches.size(), 1u) << diagnostics;
    const json body = json::parse(patches.front().body);
    const std::string avatar = body.value("avatarDataUrl", "");
    ASSERT_TRUE(avatar.starts_with(kPrefix)) << avatar.substr(0, 60);
    auto bytes = base64_decode_standard(std::string_view(avatar).substr(std::string_view(kPrefix).size()));
    ASSERT_TRUE(bytes) << "not Base64";
    const std::string& webp = *bytes;
    ASSERT_GT(webp.size(), 30u);
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8, 4), "WEBP");
    // Scaled to at most 512 px: a lossy frame's header holds 512×341.
    const std::size_t frame = webp.find("VP8 ");
    ASSERT_NE(frame, std::string::npos);
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(webp[i])); };
    const std::size_t dims = frame + 8 + 6;
    EXPECT_EQ((at(dims) | at(dims + 1) << 8) & 0x3fff, 512u);
    EXPECT_EQ((at(dims + 2) | at(dims + 3) << 8) & 0x3fff, 341u);
}

}  // namespace avatar_window_test
}  // namespace quorvel
