// Page channels: every handle of one (window, id) shares one numbering, and the
// page hears that the channel ended when the last handle goes.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace quorvel::shell {
namespace {

// Stands in for the window side: each call becomes one text line, so a test can compare the
// numbers, the order and the end marker in one go. The overrides that channels don't need here do
// nothing or answer with a fixed value.
class LineRecordingShell final : public Shell {
public:
    std::vector<std::string> lines;

    void post_to_channel(const std::string& window, ChannelId id, std::string message) override {
        record(window + " " + std::to_string(id) + " unnumbered " + message);
    }
    void post_numbered_to_channel(const std::string& window, ChannelId id, std::uint64_t index,
                                  std::string message) override {
        record(window + " " + std::to_string(id) + " #" + std::to_string(index) + " " + message);
    }
    void end_channel(const std::string& window, ChannelId id, std::uint64_t count) override {
        record(window + " " + std::to_string(id) + " end " + std::to_string(count));
    }
    void emit_event(const std::string&, const std::string&, std::string) override {}
    // Runs the work at once on the calling thread, so nothing is left queued when a test reads the
    // lines.
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override { return {"main"}; }
    Status show_tray(TrayMenu, std::function<void(const std::string&)>, std::function<void()>) override { return {}; }

    // Copies the lines under the lock, so that a test may read them while other threads could
    // still be posting.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex_);
        return lines;
    }

private:
    // The lock also fixes the order: lines stand in the order in which the calls got here.
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        lines.push_back(std::move(line));
    }
    std::mutex mutex_;
};

// The numbering belongs to the pair of window and id, not to a handle. The end marker carries the
// count of messages, one more than the last number: #0 to #2 on "main" give end 3.
TEST(Channel, HandlesOfOneChannelShareTheNumberingAndTheLastOneEndsIt) {
    auto shell = std::make_shared<LineRecordingShell>();
    {
        Channel first(shell, "main", 4);
        first.send_text("\"a\"");
        {
            // Another command handed the same page channel: the numbering goes on.
            Channel second(shell, "main", 4);
            Channel copy = second;
            copy.send_text("\"b\"");
            // The same id in another window is another channel, so it starts at #0 and ends with a
            // count of 1.
            Channel other_window(shell, "settings", 4);
            other_window.send_text("\"c\"");
        }
        // The inner handles are gone, but first still holds the channel open, so this becomes #2
        // and no end was posted before it.
        first.send_text("\"d\"");
    }
    EXPECT_EQ(shell->taken(), (std::vector<std::string>{
                                  "main 4 #0 \"a\"",
                                  "main 4 #1 \"b\"",
                                  "settings 4 #0 \"c\"",
                                  "settings 4 end 1",
                                  "main 4 #2 \"d\"",
                                  "main 4 end 3",
                              }));
}

// Each temporary handle dies at its semicolon and is the last of its channel, so the end goes out
// before the next line runs. The count is dropped with it, and the second message is #0 again.
TEST(Channel, AChannelTakenAgainAfterItEndedStartsAfresh) {
    auto shell = std::make_shared<LineRecordingShell>();
    { Channel(shell, "main", 9).send_text("1"); }
    { Channel(shell, "main", 9).send_text("2"); }
    EXPECT_EQ(shell->taken(), (std::vector<std::string>{"main 9 #0 1", "main 9 end 1", "main 9 #0 2", "main 9 end 1"}));
}

TEST(Channel, NumbersFollowThePostsFromManyThreads) {
    auto shell = std::make_shared<LineRecordingShell>();
    constexpr int threads = 4;
    constexpr int per_thread = 250;
    {
        Channel channel(shell, "main", 1);
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            // Each thread owns a copy of the handle, made when the lambda is created.
            senders.emplace_back([channel] {
                for (int i = 0; i < per_thread; ++i) channel.send_text("0");
            });
        }
        for (auto& sender : senders) sender.join();
    }
    auto lines = shell->taken();
    // 4 * 250 = 1000 messages and one end marker.
    ASSERT_EQ(lines.size(), std::size_t{threads * per_thread + 1});
    // Line i must carry number i, which holds only if taking a number and posting the message
    // cannot be split by another thread.
    for (int i = 0; i < threads * per_thread; ++i) EXPECT_EQ(lines[i], "main 1 #" + std::to_string(i) + " 0");
    EXPECT_EQ(lines.back(), "main 1 end " + std::to_string(threads * per_thread));
}

// A caller that chooses messages under a lock of its own numbers them there and
// posts them after releasing it: the numbers keep the order they were chosen
// in, whatever order the posts come in, and the channel ends only after the
// last reserved message went out.
TEST(Channel, ReservedMessagesKeepTheOrderTheyWereChosenIn) {
    auto shell = std::make_shared<LineRecordingShell>();
    auto text = [](const char* value) { return std::make_shared<const std::string>(value); };
    {
        Channel channel(shell, "main", 5);
        // Reserving takes the number at once: first gets #0 and second #1, so the message sent
        // next is #2 although it goes out before both.
        Channel::Reserved first = channel.reserve(text("\"a\""));
        Channel::Reserved second = channel.reserve(text("\"b\""));
        channel.send_shared(text("\"c\""));
        second.post();
        first.post();
        first.post();  // once only
        Channel::Reserved late = channel.reserve(text("\"d\""));
        // Drops the last handle while late still holds #3. Three messages are out by now, and an
        // end marker would have made a fourth line.
        channel = Channel();
        // The reservation alone keeps the line open until it is posted.
        EXPECT_EQ(shell->taken().size(), 3u);
        late.post();
    }
    // A default channel hands out a reservation too, and posting it must do nothing.
    Channel::Reserved none = Channel().reserve(text("1"));
    none.post();
    EXPECT_EQ(shell->taken(), (std::vector<std::string>{
                                  "main 5 #2 \"c\"",
                                  "main 5 #1 \"b\"",
                                  "main 5 #0 \"a\"",
                                  "main 5 #3 \"d\"",
                                  "main 5 end 4",
                              }));
}

TEST(Channel, ADefaultChannelAndOneWithoutAShellSendNothing) {
    Channel none;
    none.send_text("1");
    // Without a shell there is nowhere to send, but the id and the window label are kept.
    Channel detached(nullptr, "main", 2);
    detached.send_text("1");
    EXPECT_EQ(detached.id(), 2u);
    EXPECT_EQ(detached.window_label(), "main");
    EXPECT_EQ(none.window_label(), "");
}

TEST(Channel, ScriptsCarryTheNumberAndTheEndMarker) {
    // The message text is pasted in as it is, and its number follows as the third argument.
    EXPECT_EQ(channel_delivery_script(7, 3, "[1,2]"),
              "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.channel(7,[1,2],3);");
    // The second argument is the number of messages sent, here 4, so the last one carried number
    // 3.
    EXPECT_EQ(channel_end_script(7, 4), "window.__QUORVEL_INBOUND__&&window.__QUORVEL_INBOUND__.channelEnd(7,4);");
}

}  // namespace
}  // namespace quorvel::shell
