// The real desktop program under a virtual display, its weather page reading
// Open-Meteo from a fake server: the page shows the fixture's temperature and
// the provider's attribution. The pages hand the back end the provider's own
// address, so the test runs in a private network namespace where that host
// name resolves to a fake on 127.0.0.1:443 with a test-CA certificate.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop_session.hpp"
#include "fakes/https_server.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QUORVEL_HAS_DESKTOP_PROGRAM
// The test skips when this is null, so the file still builds without the desktop program.
const char* const weather_desktop_program = QUORVEL_DESKTOP_PATH;
#else
const char* const weather_desktop_program = nullptr;
#endif

// Set in the environment of the second run of this test binary, which tells the test that it is
// already inside the private namespaces.
constexpr const char* kWeatherInner = "QUORVEL_WEATHER_WINDOW_INNER";
// The hosts file, the certificate and the endpoint address all use this name, and they must agree
// or the connection to the fake fails.
constexpr const char* kForecastHost = "api.open-meteo.com";

// Runs a command with the system directories added to the search path, since ip is often installed
// there and an ordinary user's path may lack them. Returns the raw status of std::system, where 0
// is success.
int weather_shell(const std::string& command) {
    return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\"; " + command).c_str());
}

// Builds an answer relative to the current time, so that the forecast is not out of date whenever
// the test runs.
std::string forecast_fixture() {
    using namespace std::chrono;
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // Rounds down to the full hour, as a time of 7205 has a remainder of 5 and gives 7200.
    const auto hour = now - now % 3600;
    json hours = json::array(), zeros = json::array(), temperatures = json::array(), codes = json::array(),
         day = json::array();
    // Four days of hourly values. The arrays are parallel, so each pass adds one entry to every
    // one of them.
    for (int i = 0; i < 96; ++i) {
        hours.push_back(hour + i * 3600);
        zeros.push_back(0);
        temperatures.push_back(20);
        codes.push_back(1);
        day.push_back(1);
    }
    json days = json::array();
    // Seven entries 86400 seconds apart, counted from the current hour. They pair up with the
    // seven values below.
    for (int i = 0; i < 7; ++i) days.push_back(hour + i * 86400);
    const json seven = json::array({1, 2, 3, 4, 5, 6, 7});
    // The offset is eight hours in seconds. The current temperature of 23.4 differs from the
    // hourly 20 and the apparent 22, so the number on the page shows which field it was read from.
    return json{{"utc_offset_seconds", 28800},
                {"current",
                 {{"time", now},
                  {"temperature_2m", 23.4},
                  {"apparent_temperature", 22},
                  {"relative_humidity_2m", 40},
                  {"precipitation", 0},
                  {"pressure_msl", 1012},
                  {"visibility", 20000},
                  {"wind_direction_10m", 90},
                  {"wind_speed_10m", 12},
                  {"weather_code", 1},
                  {"is_day", 1}}},
                {"hourly",
                 {{"time", hours},
                  {"temperature_2m", temperatures},
                  {"precipitation_probability", zeros},
                  {"precipitation", zeros},
                  {"wind_speed_10m", zeros},
                  {"weather_code", codes},
                  {"is_day", day}}},
                {"daily",
                 {{"time", days},
                  {"temperature_2m_min", seven},
                  {"temperature_2m_max", seven},
                  {"precipitation_probability_max", seven},
                  {"precipitation_sum", seven},
                  {"weather_code", seven}}}}
        .dump();
}

// Reads one JSON value per line and keeps the last. Blank lines are skipped, a line that is not
// JSON throws, and a file without lines gives null.
json last_weather_report(const fs::path& file) {
    json last;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) last = json::parse(line);
    }
    return last;
}

// Runs inside the namespaces made by the test below. It needs the mapped root there for the mount
// and the interface, and would fail as an ordinary user outside them.
void run_weather_window() {
    const fs::path program = weather_desktop_program;
    test::TempDir work;
    // The provider's host name is this namespace's loopback.
    const fs::path hosts = work.path() / "hosts";
    // This file hides the whole of /etc/hosts, so localhost has to be named again beside the
    // provider.
    test::write_file(hosts, std::string("127.0.0.1 localhost ") + kForecastHost + "\n");
    // The loopback interface of a new network namespace starts down. The bind mount stays within
    // the private mount namespace and leaves the machine's own hosts file as it was.
    ASSERT_EQ(weather_shell("ip link set lo up && mount --bind '" + hosts.string() + "' /etc/hosts"), 0);

    test::FakeHttpServer::Options options;
    // The certificate is issued for the provider's name, because the client checks the name it
    // asked for and not the loopback address behind it.
    options.certificate = test::TestCa::instance().issue({kForecastHost});
    // The endpoint address carries no port, so clients use the https default and the fake has to
    // listen there.
    options.port = 443;
    test::FakeHttpServer forecast(options);
    const std::string body = forecast_fixture();
    forecast.route("/v1/forecast", test::FakeResponse{.headers = {{"Content-Type", "application/json"}}, .body = body});

    const fs::path home = work.path() / "home";
    const fs::path report = work.path() / "weather.jsonl";
    const fs::path script = work.path() / "session.sh";
    // The forecast endpoint keeps the provider's real name. The CA file goes along with it, since
    // the fake's certificate is signed by the test CA, which no system store knows.
    const auto endpoints = test::offline_endpoints_file(
        work.path(), json{{"open-meteo-forecast", std::string("https://") + kForecastHost},
                          {"caFile", test::TestCa::instance().ca_file().string()},
                          {"page-connect-sources", json::array({"https://127.0.0.1:9"})}});
    const std::string prelude = test::desktop_session_prelude(
        home, work.path(), {{"QUORVEL_SELF_TEST_WEATHER", report.string()}, {"QUORVEL_ENDPOINTS", endpoints.string()}});
    test::write_file(script, prelude + "exec '" + program.string() + "' > program.out 2> program.err\n");
    ASSERT_EQ(std::system(test::desktop_session_command(script, 150).c_str()), 0)
        << test::read_file(work.path() / "session.log") << test::read_file(work.path() / "program.err");

    const json line = last_weather_report(report);
    ASSERT_EQ(line.value("kind", ""), "weather") << test::read_file(work.path() / "program.err");
    ::testing::Test::RecordProperty("report", line.dump());
    EXPECT_EQ(line["window"], "main");
    // The fixture's 23.4 is shown without its fraction.
    EXPECT_EQ(line["payload"]["temperature"], "23°") << line.dump();
    EXPECT_EQ(line["payload"]["attribution"], "Open-Meteo · 天气模型数据 · https://open-meteo.com/ · CC BY 4.0") << line.dump();
    EXPECT_EQ(line["payload"]["condition"], "少云") << line.dump();
    // Shows that the numbers came from the fake. The page may ask more than once, so only a lower
    // bound is checked.
    EXPECT_GE(forecast.request_count("/v1/forecast"), 1u);
}

// The test runs twice: the outer run checks what the machine offers and starts this same binary
// again in new namespaces, and the inner run does the work.
TEST(DesktopWeather, ThePageShowsTheForecastOfTheFakeProvider) {
    if (!weather_desktop_program) GTEST_SKIP() << "the desktop program is not part of this build";
    if (!fs::exists(weather_desktop_program)) GTEST_SKIP() << "the desktop program is not built";
    // Must come before the launch below, otherwise the inner run would start another copy of
    // itself without end.
    if (std::getenv(kWeatherInner)) {
        run_weather_window();
        return;
    }
    // Tries the same unshare flags with a command that does nothing, as containers and some
    // kernels refuse them. r maps the user to root, n and m give a private network and private
    // mounts.
    if (weather_shell("unshare -rnm true 2>/dev/null") != 0 || weather_shell("command -v ip >/dev/null") != 0) {
        GTEST_SKIP() << "no private network namespace or no ip tool here";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Resolved here because in the shell started below /proc/self/exe would name another program
    // and not this test.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The filter limits the inner run to this one test. Its output goes to stderr to keep it out
    // of the outer run's stdout, and a failure inside comes back as a nonzero status.
    EXPECT_EQ(weather_shell(std::string(kWeatherInner) + "=1 unshare -rnm " + self + " --gtest_filter=" +
                            info->test_suite_name() + "." + info->name() + " >&2"),
              0);
}

}  // namespace
}  // namespace quorvel
