// Error lines of the components: whole lines, captured by a test while it lives.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"
#include "support/logger.hpp"

namespace quorvel {
namespace {

TEST(Logger, ACaptureTakesEveryLineWholeWithItsComponent) {
    LogCapture capture;
    constexpr Logger feeds("feeds");
    constexpr Logger dmdata("dmdata");
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        // The writer number is copied because the loop changes it while threads run; the loggers
        // can be taken by reference because every thread is joined before they go.
        writers.emplace_back([&, writer] {
            for (int line = 0; line < 50; ++line) {
                (writer % 2 ? feeds : dmdata).line("line " + std::to_string(writer) + "." + std::to_string(line));
            }
        });
    }
    // Joining first makes the count exact: 4 writers with 50 lines each give 200.
    for (auto& writer : writers) writer.join();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 200u);
    // Odd writers use feeds and even ones dmdata. Finding the full text exactly once shows that
    // the line was neither torn nor doubled.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "feeds: line 1.49"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dmdata: line 2.0"), 1);
}

TEST(Logger, AListenerThatThrowsIsOneLineOfTheShell) {
    LogCapture capture;
    shell::EventRegistry events;
    events.add_listener("boom", [](const std::string&, const nlohmann::json&) { throw std::runtime_error("bad"); });
    // An int carries no what(), so its line ends without a reason. It also shows that the first
    // listener's exception does not keep the second from running.
    events.add_listener("boom", [](const std::string&, const nlohmann::json&) { throw 7; });
    events.deliver_from_page("main", "boom", nullptr);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"shell: listener of boom failed: bad",
                                                         "shell: listener of boom failed"}));
}

}  // namespace
}  // namespace quorvel
