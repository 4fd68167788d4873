#pragma once
// Small pieces the feed tasks share: a task's stop signal and interruptible
// sleep, a group that knows when all of its tasks have ended, and awaitable
// forms of the HTTP client's calls and of work on the blocking pool.
//
// Every feed task is a coroutine on a strand of `Runtime::instance().io()`.
// Nothing here blocks an io thread: HTTP runs on the client's own thread and
// hands its result back to the task's strand, blocking work runs on the
// runtime's blocking pool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http_client.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace quorvel::feeds {

// Milliseconds of the monotonic clock, for waits and time-outs.
std::int64_t monotonic_ms();

// A new strand on the runtime's io_context: each task runs on one, so its
// timers, sockets and state are never touched by two threads at once.
boost::asio::any_io_executor new_task_strand();

// The stop signal of one task, and the timer it sleeps on. `stop` and `wake`
// may be called from any thread; `sleep` and `wait` only from the task itself.
class TaskControl : public std::enable_shared_from_this<TaskControl> {
    struct Passkey {};

public:
    static std::shared_ptr<TaskControl> create(boost::asio::any_io_executor strand);
    // Use `create`: the control must be shared for `stop` and `wake` to work.
    TaskControl(Passkey, boost::asio::any_io_executor strand);

    const boost::asio::any_io_executor& executor() const { return strand_; }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // Cancelled when the task is stopped: pass it to every HTTP request.
    const CancelToken& cancel_token() const { return cancel_; }

    // Ends the task at its next await: cancels its HTTP requests, ends its
    // sleep and runs the hooks registered with `on_stop` (for example closing
    // a WebSocket). Idempotent.
    void stop();
    // Ends the current `wait` early (new data for the task to look at).
    void wake();
    // Runs `hook` when the task is stopped (at once when it already is).
    void on_stop(std::function<void()> hook);

    // Sleeps the whole `duration` unless stopped; false once stopped.
    boost::asio::awaitable<bool> sleep(std::chrono::steady_clock::duration duration);
    // Waits `duration` or until woken or stopped; false once stopped.
    boost::asio::awaitable<bool> wait(std::chrono::steady_clock::duration duration);

private:
    boost::asio::any_io_executor strand_;
    boost::asio::steady_timer timer_;
    std::atomic<bool> stopped_{false};
    CancelToken cancel_;
    std::mutex hooks_mutex_;
    std::vector<std::function<void()>> hooks_;
};

// Counts the running tasks of a group so that a caller can wait for all of
// them to end after stopping them.
class TaskTracker {
public:
    void started();
    void finished();
    // True when every task ended within `timeout`. Never call it from an io thread.
    bool wait_idle(std::chrono::milliseconds timeout);
    std::size_t running();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// The handle of a group of long-lived feed tasks. The tasks run for the whole
// process; stopping exists for tests and for an orderly exit.
class FeedTaskGroup {
public:
    FeedTaskGroup() : tracker_(std::make_shared<TaskTracker>()) {}

    const std::shared_ptr<TaskTracker>& tracker() const { return tracker_; }
    void add(std::shared_ptr<TaskControl> control);

    // Stops every task of the group (and the tasks they started) and waits up
    // to `timeout` for all of them to end; false when some are still running.
    // Never call it from an io thread.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::shared_ptr<TaskTracker> tracker_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<TaskControl>> controls_;
};

// Starts `body` as a task on `strand`. An exception that escapes the body is
// reported on standard error as "failed to <action>: <cause>".
void spawn_feed_task(const boost::asio::any_io_executor& strand, std::shared_ptr<TaskTracker> tracker,
                     std::string action, std::function<boost::asio::awaitable<void>()> body);

// GCC 12 destroys a lambda or a braced aggregate that is created inside a
// `co_await` expression twice. The functions below therefore take their work
// by lvalue reference (a named variable at the call site), and nothing here
// creates such a temporary inside a `co_await`.

// The HTTP client's `send_async`, resumed on the awaiting task's executor.
boost::asio::awaitable<Result<HttpResponse>> async_send(HttpClient& client, HttpRequest request, CancelToken cancel);

// Several requests at once; the answers in request order once all are in.
boost::asio::awaitable<std::vector<Result<HttpResponse>>> async_send_all(HttpClient& client,
                                                                         std::vector<HttpRequest> requests,
                                                                         CancelToken cancel);

namespace detail {

template <class T>
struct BlockingInitiation {
    template <class Handler>
    void operator()(Handler handler, std::function<T()> work) const {
        auto executor = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        Runtime::instance().spawn_blocking([work = std::move(work), executor, shared]() mutable {
            std::shared_ptr<Result<T>> outcome;
            try {
                outcome = std::make_shared<Result<T>>(work());
            } catch (const std::exception& error) {
                outcome = std::make_shared<Result<T>>(fail(error.what()));
            } catch (...) {
                outcome = std::make_shared<Result<T>>(fail("unknown error"));
            }
            boost::asio::post(executor, [shared, outcome] { (*shared)(std::move(*outcome)); });
        });
    }
};

}  // namespace detail

// Runs `work` (moved from) on the blocking pool and resumes the awaiting task
// with its value. An exception thrown by `work` (the task ending abnormally)
// becomes the error, carrying the exception's text.
template <class T, class Work>
boost::asio::awaitable<Result<T>> on_blocking_pool(Work& work) {
    std::function<T()> job = std::move(work);
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<T>)>(
        detail::BlockingInitiation<T>(), boost::asio::use_awaitable, std::move(job));
}

}  // namespace quorvel::feeds
