#pragma once
// The program's error lines outside start-up's own failure reports: a failed
// background task, a listener that threw, a window state that could not be
// saved. Each component writes through its own Logger; the line goes to
// standard error whole (one write per line, never interleaved with another
// thread's), or to the capture a test installed.
//
// Thread-safe. A capture replaces the sink for every component while it lives;
// captures do not nest (the newest wins, and its end restores standard error).

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class Logger {
public:
    explicit constexpr Logger(std::string_view component) : component_(component) {}

    // Writes `text` as one line (the newline is added).
    void line(std::string_view text) const;

    std::string_view component() const { return component_; }

private:
    std::string_view component_;
};

// Collects every logged line while it lives, as "{component}: {line}".
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quorvel
