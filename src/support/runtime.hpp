#pragma once
// The process-wide asynchronous runtime: one Boost.Asio io_context run by a
// small pool of worker threads (feed tasks, timers, asynchronous command bodies),
// a separate pool for blocking work (decoding, parsing, blocking HTTP), and one
// for serving the pages' files, so that slow network commands never hold up a
// page's scripts and fonts.
// Created on first use, lives for the whole process.

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quorvel {

class Runtime {
public:
    static Runtime& instance();

    boost::asio::io_context& io() { return io_; }

    // Runs `work` on a worker thread of the runtime; returns at once.
    void spawn(std::function<void()> work);

    // Runs `work` on the blocking pool; returns at once.
    void spawn_blocking(std::function<void()> work);

    // Runs `work` (reading and unpacking a file a page asked for) on the page
    // pool; returns at once.
    void spawn_page_serving(std::function<void()> work);

private:
    Runtime();
    ~Runtime();
    boost::asio::io_context io_;
    boost::asio::thread_pool workers_;
    boost::asio::thread_pool blocking_;
    boost::asio::thread_pool pages_;
};

}  // namespace quorvel
