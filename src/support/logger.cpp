/*
 * Sends each logged line to standard error or to the function a LogCapture has put in a shared
 * slot. One mutex guards the slot and stays held through the write, so lines from several threads
 * do not mix.
 */
#include "support/logger.hpp"

#include <iostream>

namespace quorvel {
namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The capture in place, or null for standard error; guarded by sink_mutex().
std::function<void(std::string_view, std::string_view)>& sink() {
    static std::function<void(std::string_view, std::string_view)> current;
    return current;
}

}  // namespace

void Logger::line(std::string_view text) const {
    std::lock_guard lock(sink_mutex());
    if (auto& capture = sink()) {
        capture(component_, text);
        return;
    }
    std::string whole(text);
    whole += '\n';
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cerr.flush();
}

LogCapture::LogCapture() {
    std::lock_guard lock(sink_mutex());
    sink() = [this](std::string_view component, std::string_view text) {
        // Logger::line already holds the sink mutex here, so the order is sink first, then this
        // one.
        std::lock_guard own(mutex_);
        lines_.push_back(std::string(component) + ": " + std::string(text));
    };
}

LogCapture::~LogCapture() {
    std::lock_guard lock(sink_mutex());
    sink() = nullptr;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard own(mutex_);
    return lines_;
}

}  // namespace quorvel
