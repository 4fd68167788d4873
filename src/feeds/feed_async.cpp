/*
 * Gives feed coroutines their stop signal, their timed waits, a count of running tasks and
 * awaitable HTTP calls. spawn_feed_task counts a body in, runs it on a strand and counts it out at
 * its end; FeedTaskGroup stops its controls and then waits for that count to reach zero. Threads
 * meet either through an atomic or a mutex, or by posting to the strand that owns the timer or the
 * waiting coroutine. A control must be added before the group is stopped, because the stop works
 * on a copy of the list.
 */
#include "feeds/feed_async.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

#include "support/logger.hpp"

namespace quorvel::feeds {

constexpr Logger kTaskLog{"feeds"};

namespace asio = boost::asio;

// The clock's starting point is arbitrary, so only differences between two readings mean anything.
std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

asio::any_io_executor new_task_strand() { return asio::make_strand(Runtime::instance().io()); }

// ---------------------------------------------------------------------------
// TaskControl

TaskControl::TaskControl(Passkey, asio::any_io_executor strand) : strand_(strand), timer_(strand) {}

// make_shared needs a public constructor, which is why that one takes a Passkey instead of being
// private. Shared ownership lets wake() call shared_from_this().
std::shared_ptr<TaskControl> TaskControl::create(asio::any_io_executor strand) {
    return std::make_shared<TaskControl>(Passkey{}, std::move(strand));
}

void TaskControl::stop() {
    // Only the first caller gets past the exchange. The flag is set before the hooks are taken, so
    // on_stop either adds its hook in time for the swap or sees the flag and runs the hook itself.
    if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
    cancel_.cancel();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(hooks_mutex_);
        // Swapping the hooks out lets them run without the mutex, so a hook may call on_stop
        // without a deadlock.
        hooks.swap(hooks_);
    }
    for (auto& hook : hooks) hook();
    wake();
}

// The posted handler holds the control alive until it has run. Cancelling does nothing when no
// wait is pending, so a wake is not remembered for a later wait.
void TaskControl::wake() {
    // The timer belongs to the strand; the task checks `stopped` and starts
    // its wait in one step there, so a wake cannot fall between the two.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

void TaskControl::on_stop(std::function<void()> hook) {
    {
        std::lock_guard lock(hooks_mutex_);
        if (!stopped()) {
            hooks_.push_back(std::move(hook));
            return;
        }
    }
    // Reached only when the task has already stopped. The hook runs on the caller's thread, after
    // the mutex is released.
    hook();
}

asio::awaitable<bool> TaskControl::sleep(std::chrono::steady_clock::duration duration) {
    // The deadline is fixed once, so a 10 s sleep woken after 4 s waits only the remaining 6 s.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!stopped()) {
        // A wake meant for a `wait` only restarts the timer.
        timer_.expires_at(deadline);
        // Takes the error of a cancelled timer, which would otherwise be thrown here; the flag and
        // the clock decide what happens next.
        boost::system::error_code ignored;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    co_return !stopped();
}

asio::awaitable<bool> TaskControl::wait(std::chrono::steady_clock::duration duration) {
    // If stop() has already had its cancel run, nothing is left to end a new wait, so without this
    // test the task would sit out the whole duration.
    if (stopped()) co_return false;
    timer_.expires_after(duration);
    boost::system::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return !stopped();
}

// ---------------------------------------------------------------------------
// TaskTracker

void TaskTracker::started() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void TaskTracker::finished() {
    std::lock_guard lock(mutex_);
    // The test keeps the unsigned count from wrapping below zero.
    if (running_ > 0) --running_;
    if (running_ == 0) idle_.notify_all();
}

bool TaskTracker::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wake-ups and returns true at once when nothing is running.
    return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

std::size_t TaskTracker::running() {
    std::lock_guard lock(mutex_);
    return running_;
}

void FeedTaskGroup::add(std::shared_ptr<TaskControl> control) {
    std::lock_guard lock(mutex_);
    controls_.push_back(std::move(control));
}

bool FeedTaskGroup::stop(std::chrono::milliseconds timeout) {
    std::vector<std::shared_ptr<TaskControl>> controls;
    {
        std::lock_guard lock(mutex_);
        // The copy lets stop hooks run without the group's mutex. The controls stay in the list,
        // so after a time-out a second call simply waits again.
        controls = controls_;
    }
    for (const auto& control : controls) control->stop();
    return tracker_->wait_idle(timeout);
}

void spawn_feed_task(const asio::any_io_executor& strand, std::shared_ptr<TaskTracker> tracker, std::string action,
                     std::function<asio::awaitable<void>()> body) {
    // Counted before the spawn, so a wait_idle right after this call cannot see zero while the
    // task is still queued.
    if (tracker) tracker->started();
    // The outer lambda owns `body` for the whole run, so what it captured survives each
    // suspension.
    asio::co_spawn(
        strand,
        [body = std::move(body)]() -> asio::awaitable<void> { co_await body(); },
        [tracker = std::move(tracker), action = std::move(action)](std::exception_ptr error) {
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& failure) {
                    kTaskLog.line("failed to " + std::string(action) + ": " + failure.what());
                } catch (...) {
                    kTaskLog.line("failed to " + std::string(action) + ": unknown error");
                }
            }
            // Runs after a normal end and after a failure alike, and after the log line, so an
            // idle tracker means the failures are already reported.
            if (tracker) tracker->finished();
        });
}

// ---------------------------------------------------------------------------
// HTTP

namespace {

// Turns a callback request into one that asio can await. The handler can only be moved, so it is
// kept behind a shared_ptr that copyable callbacks can hold.
struct SendInitiation {
    HttpClient* client;

    template <class Handler>
    void operator()(Handler handler, HttpRequest request, CancelToken cancel) const {
        // Must be read before the handler is moved from on the next line.
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        client->send_async(request, std::move(cancel), [shared, executor](Result<HttpResponse> response) {
            auto outcome = std::make_shared<Result<HttpResponse>>(std::move(response));
            // Posting resumes the coroutine on its own executor instead of on the thread that ran
            // the callback.
            asio::post(executor, [shared, outcome] { (*shared)(std::move(*outcome)); });
        });
    }
};

// The mutex guards the slots and the count while answers come in; once the count is zero, only the
// delivery touches them. Slots are optional because they fill in any order.
struct SendAllState {
    std::mutex mutex;
    std::vector<std::optional<Result<HttpResponse>>> answers;
    std::size_t outstanding = 0;
};

struct SendAllInitiation {
    HttpClient* client;

    template <class Handler>
    void operator()(Handler handler, std::vector<HttpRequest> requests, CancelToken cancel) const {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto state = std::make_shared<SendAllState>();
        state->answers.resize(requests.size());
        state->outstanding = requests.size();
        // Needs no lock and may dereference each slot, because it is posted only when all of them
        // are filled.
        auto deliver = [shared, state] {
            std::vector<Result<HttpResponse>> answers;
            answers.reserve(state->answers.size());
            for (auto& answer : state->answers) answers.push_back(std::move(*answer));
            (*shared)(std::move(answers));
        };
        // Without requests no callback would ever run, and the awaiting task would never resume.
        if (requests.empty()) {
            asio::post(executor, deliver);
            return;
        }
        // A failed request fills its slot like any other, so one failure neither ends the rest nor
        // holds up the delivery.
        for (std::size_t i = 0; i < requests.size(); ++i) {
            client->send_async(requests[i], cancel, [state, executor, deliver, i](Result<HttpResponse> response) {
                bool last = false;
                {
                    std::lock_guard lock(state->mutex);
                    state->answers[i].emplace(std::move(response));
                    // If three requests finish in the order 2, 0, 1, the count goes 2, 1, 0 and
                    // the last one delivers the answers as 0, 1, 2.
                    last = --state->outstanding == 0;
                }
                if (last) asio::post(executor, deliver);
            });
        }
    }
};

}  // namespace

// The client is kept by pointer, so it must outlive the request.
asio::awaitable<Result<HttpResponse>> async_send(HttpClient& client, HttpRequest request, CancelToken cancel) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpResponse>)>(
        SendInitiation{&client}, asio::use_awaitable, std::move(request), std::move(cancel));
}

asio::awaitable<std::vector<Result<HttpResponse>>> async_send_all(HttpClient& client,
                                                                  std::vector<HttpRequest> requests,
                                                                  CancelToken cancel) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::vector<Result<HttpResponse>>)>(
        SendAllInitiation{&client}, asio::use_awaitable, std::move(requests), std::move(cancel));
}

}  // namespace quorvel::feeds
