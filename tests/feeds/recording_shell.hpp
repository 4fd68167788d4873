#pragma once
// A shell that records what the hub posts, for the feed tests and benchmarks.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace quorvel::test {

class RecordingShell : public shell::Shell {
public:
    struct Posted {
        std::string window_label;
        shell::ChannelId channel_id;
        nlohmann::json message;
        std::string text;
    };

    // Keeps the text too, so tests can check the member order as it travels.
    void post_to_channel(const std::string& window_label, shell::ChannelId id, std::string message_json) override {
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.push_back({window_label, id, nlohmann::json::parse(message_json), message_json});
    }
    void emit_event(const std::string&, const std::string&, std::string) override {}
    Status show_tray(shell::TrayMenu, std::function<void(const std::string&)>, std::function<void()>) override {
        return {};
    }
    void run_on_main(std::function<void()> work) override { work(); }
    void request_exit(std::optional<int>) override {}
    std::vector<std::string> window_labels() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return windows_;
    }

    void set_windows(std::vector<std::string> labels) {
        std::lock_guard<std::mutex> guard(mutex_);
        windows_ = std::move(labels);
    }

    // Messages posted to one window since the last take, oldest first.
    std::vector<nlohmann::json> take(const std::string& window_label) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<nlohmann::json> taken;
        std::erase_if(posted_, [&](Posted& posted) {
            if (posted.window_label != window_label) return false;
            taken.push_back(std::move(posted.message));
            return true;
        });
        return taken;
    }

    // The same, as the texts that travelled.
    std::vector<std::string> take_texts(const std::string& window_label) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> taken;
        std::erase_if(posted_, [&](Posted& posted) {
            if (posted.window_label != window_label) return false;
            taken.push_back(std::move(posted.text));
            return true;
        });
        return taken;
    }

    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return posted_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Posted> posted_;
    std::vector<std::string> windows_{"main"};
};

}  // namespace quorvel::test
