#pragma once
// The process-wide asynchronous runtime: one Boost.Asio io_context run by a
// small pool of worker threads (feed tasks, timers, asynchronous command bodies),
// a separate pool for blocking work (decoding, parsing, blocking HTTP), and one
// for serving the pages' files, so that slow network commands never hold up a
// page's scripts and fonts.
// Created on first use, lives for the whole process.
//
// Blocking work is split into lanes. Each family of commands that waits on
// outside hosts for long (public data fetches up to 25 s, the installer's
// download up to 900 s, speech, station discovery, the set-up commands and their
// lock) has a bounded pool of its own, so a silent host stalls only the calls of
// its own family; everything quick (status answers, argument checks, decoding,
// computing) shares the general lane, which no network wait ever fills.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

#include "support/blocking_lane.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quorvel {


class Runtime {
public:
    static Runtime& instance();

    boost::asio::io_context& io() { return io_; }
    // One thread of its own for the early-warning sockets: a frame is read,
    // checked and published on the thread that read it, never waiting for a
    // pool thread to wake up in between.
    boost::asio::io_context& alert_io() { return alert_io_; }

    // Runs `work` on a worker thread of the runtime; returns at once.
    void spawn(std::function<void()> work);

    // Runs `work` on the general blocking lane; returns at once.
    void spawn_blocking(std::function<void()> work);
    // Runs `work` on the pool of `lane`; returns at once.
    void spawn_blocking(BlockingLane lane, std::function<void()> work);

    // Runs `work` (reading and unpacking a file a page asked for) on the page
    // pool; returns at once.
    void spawn_page_serving(std::function<void()> work);

private:
    Runtime();
    ~Runtime();
    boost::asio::io_context io_;
    boost::asio::thread_pool workers_;
    boost::asio::io_context alert_io_{1};
    boost::asio::thread_pool alert_worker_{1};
    std::array<std::unique_ptr<boost::asio::thread_pool>, kBlockingLaneCount> lanes_;
    boost::asio::thread_pool pages_;
};

}  // namespace quorvel
