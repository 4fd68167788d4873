#pragma once
// A time limit around one asynchronous operation: calls `on_expire` (typically a
// cancel) once the time is up, unless the Deadline is destroyed first. Runs on
// the given executor, like the operation it guards.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quorvel {

class Deadline {
public:
    Deadline(const boost::asio::any_io_executor& executor, std::chrono::milliseconds duration,
             std::function<void()> on_expire)
        : timer_(executor, duration), state_(std::make_shared<State>()) {
        timer_.async_wait([state = state_, on_expire = std::move(on_expire)](boost::system::error_code ec) {
            if (ec || !state->armed) return;
            state->fired = true;
            on_expire();
        });
    }
    ~Deadline() {
        state_->armed = false;
        timer_.cancel();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool fired() const { return state_->fired; }

private:
    struct State {
        bool armed = true;
        bool fired = false;
    };
    boost::asio::steady_timer timer_;
    std::shared_ptr<State> state_;
};

}  // namespace quorvel
