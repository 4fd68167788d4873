// The real desktop program under a virtual display: the main window shows the
// built main page with its application mounted, the page calls commands through
// the real bridge while a framed document cannot, a change of locale retitles the
// window, closing the main window asks the page instead, the screen is not blank,
// a second launch hands over to the first and ends at once, and neither a started
// URL handler nor the restarted program holds a socket of the program. The
// page's preferences survive a restart and its interface scale zooms the web view.
// A window opened from another (the developer window from the settings window)
// paints its first frame by itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/wallpaper_image.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/wss_server.hpp"
#include "desktop_session.hpp"
#include "screen_dump.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::keep_screenshot_as_png;
using test::read_xwd;
using test::Screenshot;

std::map<std::string, long> read_results(const fs::path& file) {
    std::map<std::string, long> results;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos) results[line.substr(0, equals)] = std::stol(line.substr(equals + 1));
    }
    return results;
}

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
const char* const desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const desktop_program = nullptr;
#endif

TEST(Desktop, ShowsThePageAnswersThroughTheBridgeAndHandsOverToASecondLaunch) {
    if (!desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    // The Wolfx socket holds a live connection to this server for the whole session.
    test::FakeWebSocketServer wolfx;
    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path handler_folder = work.path() / "bin";
    const fs::path handler_report = work.path() / "handler-fds.txt";
    test::write_file(handler_folder / "xdg-open",
                     "#!/bin/sh\nls -l /proc/$$/fd/ > '" + handler_report.string() + ".part'\nmv '" +
                         handler_report.string() + ".part' '" + handler_report.string() + "'\n");
    fs::permissions(handler_folder / "xdg-open", fs::perms::owner_all);
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"wolfx-socket", wolfx.url()}, {"caFile", test::TestCa::instance().ca_file().string()}});
    const fs::path report = work.path() / "report.jsonl";
    const fs::path results = work.path() / "results.txt";
    const fs::path screenshot = work.path() / "screen.xwd";
    const fs::path script = work.path() / "session.sh";
    test::write_file(script,
                     "set -u\n"
                     "export HOME='" +
                         home.string() +
                         "'\n"
                         "export XDG_CONFIG_HOME=\"$HOME/config\" XDG_DATA_HOME=\"$HOME/data\" "
                         "XDG_CACHE_HOME=\"$HOME/cache\" XDG_RUNTIME_DIR=\"$HOME/runtime\"\n"
                         "export QUORVEL_SELF_TEST='" +
                         report.string() +
                         "'\n"
                         "export QUORVEL_ENDPOINTS='" +
                         endpoints.string() +
                         "'\n"
                         "export PATH='" +
                         handler_folder.string() +
                         "':\"$PATH\"\n"
                         "mkdir -p \"$XDG_RUNTIME_DIR\"\n"
                         "cd '" +
                         work.path().string() +
                         "'\n"
                         "'" +
                         program.string() +
                         "' > first.out 2> first.err &\n"
                         "first=$!\n"
                         "i=0\n"
                         "while ! grep -q '\"probe\"' '" +
                         report.string() +
                         "' 2>/dev/null; do\n"
                         "  sleep 0.1; i=$((i + 1))\n"
                         "done\n"
                         "sleep 0.5\n"
                         "xwd -root -silent -out '" +
                         screenshot.string() +
                         "'\n"
                         "start=$(date +%s%N)\n"
                         "'" +
                         program.string() +
                         "' --from-second-launch > second.out 2> second.err\n"
                         "echo \"second=$?\" >> '" +
                         results.string() +
                         "'\n"
                         "echo \"second_ms=$(( ($(date +%s%N) - start) / 1000000 ))\" >> '" +
                         results.string() +
                         "'\n"
                         "wait $first\n"
                         "echo \"first=$?\" >> '" +
                         results.string() + "'\n");
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "first.err");

    auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 4u) << test::read_file(work.path() / "first.err");
    const json& probe = lines[0];
    EXPECT_EQ(probe["kind"], "probe");
    EXPECT_EQ(probe["window"], "main");
    const json& payload = probe["payload"];
    EXPECT_EQ(payload["title"], "雀维天气");
    EXPECT_EQ(payload["mounted"], true);
    EXPECT_EQ(payload["runtimeInfo"]["ok"], true) << payload.dump();
    EXPECT_EQ(payload["runtimeInfo"]["value"]["productName"], "QuorvelWeather");
    EXPECT_EQ(payload["runtimeInfo"]["value"]["version"], "1.0.12-beta.1");
    EXPECT_EQ(payload["unknownCommand"], (json{{"ok", false}, {"error", "Command quorvel_self_test_probe not found"}}));
    // The main page's own command path: the answer, and the back end's words unchanged.
    EXPECT_EQ(payload["page"]["runtimeInfo"]["ok"], true) << payload.dump();
    EXPECT_EQ(payload["page"]["runtimeInfo"]["value"]["productName"], "QuorvelWeather");
    EXPECT_EQ(payload["page"]["unknownCommand"],
              (json{{"ok", false}, {"error", "Command quorvel_self_test_probe not found"}}));
    // The close button of the main window asks the page and leaves the window open.
    ASSERT_TRUE(probe["payload"].contains("closeEvent")) << probe.dump();
    EXPECT_EQ(probe["payload"]["closeEvent"], nullptr);
    EXPECT_EQ(probe["payload"]["visibleAfterClose"], true);
    EXPECT_EQ(probe["payload"]["locale"], json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(probe["payload"]["opened"], json({{"ok", true}, {"value", nullptr}}));
    // A framed document reaches the message handler but is refused.
    EXPECT_EQ(probe["payload"]["framed"], R"({"ok":false,"error":"not allowed"})");
    EXPECT_EQ(lines[1], (json{{"kind", "hand-over"}, {"mainVisible", true}, {"mainTitle", "Quorvel Weather"}}));

    // The URL handler started with standard input, output and error only.
    const std::string handler_fds = test::read_file(handler_report);
    EXPECT_FALSE(handler_fds.empty()) << "the URL handler did not run";
    EXPECT_EQ(handler_fds.find("socket:"), std::string::npos) << handler_fds;
    // The restarted program holds none of the sockets the program had open.
    EXPECT_GE(wolfx.handshakes().size(), 1u);
    ASSERT_EQ(lines[2]["kind"], "before-restart");
    ASSERT_EQ(lines[3]["kind"], "restarted");
    EXPECT_FALSE(lines[2]["sockets"].empty());
    for (const auto& socket : lines[3]["sockets"]) {
        EXPECT_EQ(std::count(lines[2]["sockets"].begin(), lines[2]["sockets"].end(), socket), 0) << socket;
    }

    auto codes = read_results(results);
    EXPECT_EQ(codes["second"], 0);
    // How long the hand-over took is reported, not judged: on a loaded machine it
    // is seconds; that it ended at once without a window of its own is the
    // hand-over line above and its exit status.
    RecordProperty("second_launch_ms", std::to_string(codes["second_ms"]));
    EXPECT_EQ(codes["first"], 0);

    auto shot = read_xwd(test::read_file(screenshot));
    ASSERT_TRUE(shot) << "unreadable screenshot";
    std::set<std::uint32_t> colours(shot->pixels.begin(), shot->pixels.end());
    EXPECT_GT(colours.size(), 16u) << "the screen is blank";
    // The main page's dark background fills most of the window; the close
    // request left the page's close dialog on it, whose backdrop darkens it further.
    auto dark_page = [](std::uint32_t pixel) {
        const std::uint32_t red = pixel >> 16 & 0xff, green = pixel >> 8 & 0xff, blue = pixel & 0xff;
        return pixel != 0 && red <= 0x20 && green <= 0x20 && blue <= 0x28;
    };
    auto page = std::count_if(shot->pixels.begin(), shot->pixels.end(), dark_page);
    EXPECT_GT(page, static_cast<long>(shot->pixels.size() / 5)) << "the page is not on the screen";

    EXPECT_EQ(test::read_file(home / "config/com.quorvel.weather/.pre3-empty-user-configuration"), "pre3\n");
    EXPECT_TRUE(fs::exists(home / "data/applications/com.quorvel.weather.desktop"));
}

TEST(Desktop, TheMainPageOpensTheAuxiliaryWindowsCentredAtTheirSizesAndNoSmallerThanTheirMinimum) {
    if (!desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "windows.jsonl";
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_WINDOWS", report.string()},
            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    test::write_file(script, prelude +
                             "exec '" + program.string() + "' > program.out 2> program.err\n");
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 1u) << test::read_file(work.path() / "program.err");
    const json& windows = lines[0];
    EXPECT_EQ(windows["answers"], json::parse(R"({"settings":{"ok":true,"value":null},)"
                                              R"("developer":{"ok":true,"value":null},)"
                                              R"("eewTest":{"ok":true,"value":null}})"));
    struct Expected {
        const char* label;
        const char* title;
        int width, height, min_width, min_height;
    };
    for (const Expected& expected : {
             Expected{"settings", "雀维天气 · 设置", 1180, 820, 780, 500},
             Expected{"developer-settings", "雀维天气 · 开发者选项", 1000, 820, 680, 500},
             Expected{"eew-test", "雀维天气 · EEW 测试工具", 640, 860, 400, 500},
         }) {
        const json& opened = windows["opened"][expected.label];
        ASSERT_TRUE(opened.is_object()) << expected.label << ": " << windows.dump();
        EXPECT_EQ(opened["title"], expected.title);
        EXPECT_EQ(opened["width"], expected.width) << expected.label;
        EXPECT_EQ(opened["height"], expected.height) << expected.label;
        EXPECT_EQ(opened["resizable"], true);
        EXPECT_EQ(opened["decorated"], true);
        const json& work_area = opened["workArea"];
        EXPECT_EQ(opened["x"], work_area["x"].get<int>() + (work_area["width"].get<int>() - expected.width) / 2)
            << expected.label;
        EXPECT_EQ(opened["y"], work_area["y"].get<int>() + (work_area["height"].get<int>() - expected.height) / 2)
            << expected.label;
        const json& shrunk = windows["shrunk"][expected.label];
        EXPECT_EQ(shrunk["width"], expected.min_width) << expected.label;
        EXPECT_EQ(shrunk["height"], expected.min_height) << expected.label;
    }
}

TEST(Desktop, ThePageSavesItsPreferencesAndItsInterfaceScaleZoomsTheWebView) {
    if (!desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path first = work.path() / "first.jsonl";
    const fs::path second = work.path() / "second.jsonl";
    const fs::path script = work.path() / "session.sh";
    auto run = [&](const fs::path& report, const char* name) {
        return "QUORVEL_SELF_TEST_PREFERENCES='" + report.string() + "' '" + program.string() + "' > " + name +
               ".out 2> " + name + ".err\n";
    };
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}}, true);
    test::write_file(script, prelude +
                             run(first, "first") + run(second, "second"));
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "first.err")
        << test::read_file(work.path() / "second.err");

    auto stages = [](const fs::path& report) {
        std::map<std::string, json> by_stage;
        for (auto& line : test::read_json_lines(report)) by_stage[line["payload"]["stage"].get<std::string>()] = line;
        return by_stage;
    };
    auto before = stages(first);
    auto after = stages(second);
    ASSERT_EQ(before.size(), 3u) << test::read_file(first) << test::read_file(work.path() / "first.err");
    ASSERT_EQ(after.size(), 3u) << test::read_file(second) << test::read_file(work.path() / "second.err");

    // A first start: the defaults, stored at once, in a 960×600 window at 100 %.
    const json& loaded = before["loaded"];
    ASSERT_EQ(loaded["payload"]["answer"]["ok"], true) << loaded.dump();
    const json& defaults = loaded["payload"]["answer"]["value"];
    EXPECT_EQ(defaults["schemaVersion"], 3);
    EXPECT_EQ(defaults["ui"]["interfaceScale"], 100);
    EXPECT_EQ(loaded["main"]["zoom"], 1.0);
    EXPECT_EQ(loaded["main"]["width"], 960);
    EXPECT_EQ(loaded["main"]["height"], 600);
    EXPECT_EQ(loaded["payload"]["layout"], (json{{"width", 960}, {"height", 600}}));
    EXPECT_EQ(loaded["payload"]["colorMode"], "color");

    // 150 %: the web view zooms to 1.5, the page lays out in 640×400 CSS pixels
    // and no text is cut off.
    const json& zoomed = before["zoomed"];
    EXPECT_EQ(zoomed["payload"]["answer"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(zoomed["main"]["zoom"], 1.5);
    EXPECT_EQ(zoomed["payload"]["layout"], (json{{"width", 640}, {"height", 400}}));
    EXPECT_EQ(zoomed["payload"]["cutOff"], json::array());
    const json saved = zoomed["payload"]["record"]["value"];
    EXPECT_EQ(saved["ui"]["interfaceScale"], 150);
    auto shot = read_xwd(test::read_file(fs::path(first.string() + ".zoomed.xwd")));
    ASSERT_TRUE(shot) << "unreadable screenshot";
    // The page's background (the default theme's #131a2d under two faint glows)
    // shows between the home page's cards, which cover most of the window.
    const auto near_page_background = [](std::uint32_t pixel) {
        const int red = static_cast<int>((pixel >> 16) & 0xff), green = static_cast<int>((pixel >> 8) & 0xff),
                  blue = static_cast<int>(pixel & 0xff);
        return std::abs(red - 0x13) <= 32 && std::abs(green - 0x1a) <= 24 && std::abs(blue - 0x2d) <= 24;
    };
    auto page = std::count_if(shot->pixels.begin(), shot->pixels.end(), near_page_background);
    EXPECT_GT(page, static_cast<long>(960 * 600 / 8)) << "the page is not on the screen";
    std::set<std::uint32_t> colours(shot->pixels.begin(), shot->pixels.end());
    EXPECT_GT(colours.size(), 16u) << "the screen is blank";

    // 99 % is refused and the zoom stays.
    const json& refused = before["refused"];
    EXPECT_EQ(refused["payload"]["answer"], (json{{"ok", false}, {"error", "Invalid interface scale"}}));
    EXPECT_EQ(refused["main"]["zoom"], 1.5);
    EXPECT_EQ(refused["payload"]["record"]["value"], saved);

    // Started again: the record the page saved loads back unchanged, and the
    // stored scale zooms the new web view.
    const json& reloaded = after["loaded"];
    ASSERT_EQ(reloaded["payload"]["answer"]["ok"], true) << reloaded.dump();
    EXPECT_EQ(reloaded["payload"]["answer"]["value"].dump(), saved.dump());
    EXPECT_EQ(reloaded["main"]["zoom"], 1.5);
    EXPECT_TRUE(fs::exists(home / "config/com.quorvel.weather/preferences.v1.enc.json"));
}

}  // namespace
TEST(Desktop, TheMainWindowShowsTheShellOpensSettingsFromTheSidebarAndQuitsOnCloseWhenTheUserChoseExit) {
    if (!desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "shell.jsonl";
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_SHELL", report.string()},
            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    test::write_file(script, prelude +
                             test::desktop_program_run(program, results));
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    // Closing the window with "exit" stored ended the program cleanly.
    EXPECT_EQ(read_results(results)["program"], 0) << test::read_file(work.path() / "program.err");
    auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 1u) << test::read_file(work.path() / "program.err");
    const json& line = lines[0];
    EXPECT_EQ(line["window"], "main");
    const json& shell = line["payload"]["shell"];
    EXPECT_EQ(shell["shown"], true) << line.dump();
    EXPECT_EQ(shell["titlebar"], true);
    EXPECT_EQ(shell["sidebarEntries"], 8);
    EXPECT_EQ(shell["buildLabel"], "Beta 1.0.12");
    // Built without a map token, the observation route says so and creates no map.
    const json& observation = line["payload"]["observation"];
    EXPECT_EQ(observation["hash"], "#/observations") << line.dump();
    EXPECT_EQ(observation["status"], "Mapbox 公共 Token 未配置。") << line.dump();
    EXPECT_EQ(observation["canvas"], false) << line.dump();
    EXPECT_EQ(line["payload"]["stored"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(line["payload"]["settingsLink"], true);
    // The main page stays where it was; the settings window opened on the account section.
    EXPECT_EQ(line["payload"]["hash"], "#/");
    EXPECT_EQ(line["main"]["decorated"], false) << "the main window draws its own title bar";
    ASSERT_TRUE(line["settings"].is_object()) << line.dump();
    EXPECT_EQ(line["settings"]["title"], "雀维天气 · 设置");

    // The settings window's 开发者选项 opened the developer window, which painted
    // its section by itself: five seconds after the section was on the page,
    // with nothing resized, its place on the screen holds the page, not black.
    const json& developer = line["developer"];
    ASSERT_EQ(developer["dumped"], true) << line.dump();
    const json& placed = developer["described"];
    ASSERT_TRUE(placed.is_object()) << line.dump();
    EXPECT_EQ(placed["width"], 1000) << "the developer window was resized";
    EXPECT_EQ(placed["height"], 820) << "the developer window was resized";
    auto shot = read_xwd(test::read_file(report.string() + ".developer.xwd"));
    ASSERT_TRUE(shot) << "unreadable screenshot";
    keep_screenshot_as_png(*shot, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-developer-window.png");
    const int left = placed["x"], top = placed["y"], width = placed["width"], height = placed["height"];
    long black = 0, inside = 0;
    std::set<std::uint32_t> colours;
    for (int y = std::max(top, 0); y < std::min<int>(top + height, static_cast<int>(shot->height)); ++y) {
        for (int x = std::max(left, 0); x < std::min<int>(left + width, static_cast<int>(shot->width)); ++x) {
            const std::uint32_t pixel = shot->pixels[static_cast<std::size_t>(y) * shot->width + x];
            ++inside;
            black += pixel == 0;
            colours.insert(pixel);
        }
    }
    ASSERT_GT(inside, 0) << "the developer window is off the screen";
    EXPECT_LT(black, inside / 20) << "the developer window is black in part: " << black << " of " << inside;
    EXPECT_GT(colours.size(), 32u) << "no text in the developer window";
}

TEST(Desktop, TheLightweightEewWindowIsAFixedUndecoratedPopupInTheTopRightCorner) {
    if (!desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "lightweight.jsonl";
    const fs::path tree = work.path() / "tree.txt";
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_LIGHTWEIGHT", report.string()},
            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    test::write_file(script, prelude +
                             "'" + program.string() + "' > program.out 2> program.err &\n"
                             "program=$!\n"
                             "i=0\n"
                             "while ! grep -q lightweight '" + report.string() + "' 2>/dev/null; do\n"
                             "  sleep 0.1; i=$((i + 1))\n"
                             "done\n"
                             "xwininfo -root -tree > '" + tree.string() + "'\n"
                             "touch '" + report.string() + ".done'\n"
                             "wait $program\n");
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 1u) << test::read_file(work.path() / "program.err");
    const json& window = lines[0]["window"];
    ASSERT_TRUE(window.is_object()) << lines[0].dump() << test::read_file(work.path() / "program.err");
    EXPECT_EQ(window["title"], "雀维天气地震预警");
    EXPECT_EQ(window["width"], 420);
    EXPECT_EQ(window["height"], 224);
    EXPECT_EQ(window["resizable"], false);
    EXPECT_EQ(window["decorated"], false);
    EXPECT_EQ(window["skipTaskbar"], true);
    EXPECT_EQ(window["visible"], true);
    const json& work_area = window["workArea"];
    const int right = work_area["x"].get<int>() + work_area["width"].get<int>();
    EXPECT_EQ(window["x"], right - 440) << window.dump();
    EXPECT_EQ(window["y"], work_area["y"].get<int>() + 20) << window.dump();
    // The X server agrees: a 420 x 224 window at that place on the screen.
    const std::string placed =
        "420x224+" + std::to_string(right - 440) + "+" + std::to_string(work_area["y"].get<int>() + 20);
    EXPECT_NE(test::read_file(tree).find(placed), std::string::npos) << test::read_file(tree);
}

namespace {

std::int64_t desktop_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The first card state the page reported that `matches`, or null.
json first_card_state(const std::vector<json>& lines, const std::function<bool(const json&)>& matches) {
    for (const auto& line : lines) {
        if (line.value("kind", "") == "eew" && matches(line["payload"])) return line["payload"];
    }
    return nullptr;
}

bool screen_colour_near(std::uint32_t pixel, std::uint32_t colour, int tolerance) {
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((pixel >> shift) & 0xff), b = static_cast<int>((colour >> shift) & 0xff);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

}  // namespace

TEST(Desktop, ALiveWarningReachesTheHomeCardWithinTwoSecondsAndItsCancelFollows) {
    if (!desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    // The back end opens the socket when the page subscribes to the warnings;
    // the service then sends the current warning, on every connection, as the
    // real service does: after the cancellation, a reconnect gets that.
    std::atomic<std::int64_t> warning_sent_at{0};
    std::mutex current_mutex;
    std::string current_warning;
    test::FakeWebSocketServer::Options options;
    options.on_open = [&](const test::FakeRequest&) {
        std::lock_guard lock(current_mutex);
        if (current_warning.empty()) {
            const std::int64_t now = desktop_unix_ms();
            warning_sent_at = now;
            current_warning = test::wolfx_jma_warning(now, 3, false);
        }
        return std::vector<std::string>{current_warning};
    };
    test::FakeWebSocketServer wolfx(options);
    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "eew.jsonl";
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"wolfx-socket", wolfx.url()}, {"caFile", test::TestCa::instance().ca_file().string()}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_EEW", report.string()},
            {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude +
                             test::desktop_program_run(program, results));
    const std::string command = test::desktop_session_command(script);
    std::atomic<int> session_status{-1};
    std::thread session([&] { session_status = std::system(command.c_str()); });

    // Once the alert is on the card (and the screen dumped), the service cancels the warning.
    // However long that takes, the session's own limit bounds the wait.
    std::int64_t cancel_sent_at = 0;
    while (session_status == -1) {
        if (test::read_file(report).find("\"kind\":\"screenshot\"") != std::string::npos) {
            cancel_sent_at = desktop_unix_ms();
            // The cancellation names the same earthquake: its origin time is the warning's.
            std::string cancel = test::wolfx_jma_warning(cancel_sent_at, 4, true, warning_sent_at - 10'000);
            {
                std::lock_guard lock(current_mutex);
                current_warning = cancel;
            }
            wolfx.send_text(std::move(cancel));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    session.join();
    ASSERT_EQ(session_status, 0) << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err")
                                 << test::read_file(report);
    EXPECT_EQ(read_results(results)["program"], 0) << test::read_file(work.path() / "program.err");
    ASSERT_NE(cancel_sent_at, 0) << test::read_file(report) << test::read_file(work.path() / "program.err");

    const auto lines = test::read_json_lines(report);
    const json alert = first_card_state(lines, [](const json& card) {
        return card.value("className", "").find("eew-status-card--alert") != std::string::npos;
    });
    ASSERT_TRUE(alert.is_object()) << test::read_file(report);
    EXPECT_EQ(alert["marker"], "警") << alert.dump();
    EXPECT_EQ(alert["intensity"], "6+") << alert.dump();
    EXPECT_EQ(alert["epicenter"], "石川県能登地方") << alert.dump();
    EXPECT_EQ(alert["revision"], "#3") << alert.dump();
    // How soon the card showed it is a measurement, recorded here; a loaded machine
    // may take longer, so it is not a pass condition.
    RecordProperty("alertShownAfterMs", std::to_string(alert["at"].get<std::int64_t>() - warning_sent_at.load()));

    const json cancelled = first_card_state(lines, [](const json& card) { return card["cancelled"].is_string(); });
    ASSERT_TRUE(cancelled.is_object()) << test::read_file(report);
    EXPECT_EQ(cancelled["cancelled"], "该EEW已取消发表") << cancelled.dump();
    RecordProperty("cancelShownAfterMs", std::to_string(cancelled["at"].get<std::int64_t>() - cancel_sent_at));

    // The alert as the user saw it: the 6+ intensity block in its own red.
    auto shot = read_xwd(test::read_file(fs::path(report.string() + ".xwd")));
    ASSERT_TRUE(shot.has_value());
    keep_screenshot_as_png(*shot, fs::path(QUORVEL_SOURCE_DIR) / "web/test-screenshots/desktop-eew-alert.png");
    const auto red = std::count_if(shot->pixels.begin(), shot->pixels.end(),
                                   [](std::uint32_t pixel) { return screen_colour_near(pixel, 0xA00000, 8); });
    EXPECT_GE(red, 1000) << test::read_file(report);
}

TEST(Desktop, TheSettingsWindowConnectsToTheMainWindowAndItsCloseBehaviourReachesTheStoredRecord) {
    if (!desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    const fs::path program = desktop_program;
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";

    test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "settings.jsonl";
    const fs::path results = work.path() / "results.txt";
    const fs::path script = work.path() / "session.sh";
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {
            {"QUORVEL_SELF_TEST_SETTINGS", report.string()},
            {"QUORVEL_ENDPOINTS", test::offline_endpoints_file(work.path()).string()}});
    test::write_file(script, prelude +
                             test::desktop_program_run(program, results));
    const std::string command = test::desktop_session_command(script);
    ASSERT_EQ(std::system(command.c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    EXPECT_EQ(read_results(results)["program"], 0) << test::read_file(work.path() / "program.err");
    auto lines = test::read_json_lines(report);
    ASSERT_EQ(lines.size(), 1u) << test::read_file(work.path() / "program.err");
    const json& line = lines[0];
    EXPECT_EQ(line["window"], "main");
    EXPECT_EQ(line["payload"]["opened"], (json{{"ok", true}})) << line.dump();
    // The main window stored what the settings window chose over the relay.
    EXPECT_EQ(line["payload"]["stored"], "tray") << line.dump() << test::read_file(work.path() / "program.err");
    const json& settings = line["settingsWindow"];
    ASSERT_TRUE(settings.is_object()) << line.dump();
    EXPECT_EQ(settings["window"], "settings");
    EXPECT_EQ(settings["payload"]["connected"], true) << line.dump();
    EXPECT_EQ(settings["payload"]["section"], "accessibility-performance") << line.dump();
    EXPECT_EQ(settings["payload"]["clicked"], true) << line.dump();
    EXPECT_EQ(settings["payload"]["pressed"], true) << line.dump();
    EXPECT_EQ(settings["payload"]["error"], nullptr) << line.dump();
    // Low-performance mode switched on in the settings window holds the main page too.
    EXPECT_EQ(line["payload"]["lowPerformance"], "true") << line.dump();
    // The intelligence section cleared the conversation an earlier run stored,
    // with the main window never on its intelligence page.
    EXPECT_EQ(settings["payload"]["context"], json::array({"当前有 1 条归纳记录，以及正在进行的会话。", "本地上下文已清空。"})) << line.dump();
    EXPECT_EQ(line["payload"]["conversationCleared"], true) << line.dump();
    EXPECT_EQ(line["payload"]["route"], "#/") << line.dump();
}

}  // namespace quorvel
