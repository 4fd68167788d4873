#include "support/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <thread>

namespace quorvel {
namespace {

std::size_t worker_count() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

// Threads of each lane. The network lanes are sized for the calls a page makes
// at once; more calls of one family queue behind each other, never behind
// another family.
std::size_t lane_threads(BlockingLane lane) {
    switch (lane) {
        case BlockingLane::general: return worker_count() * 2;
        case BlockingLane::public_data: return 4;
        case BlockingLane::local_requests: return 4;
        case BlockingLane::setup: return 1;
        case BlockingLane::speech: return 2;
        case BlockingLane::downloads: return 2;
        case BlockingLane::probes: return 2;
        case BlockingLane::dmdata: return 2;
    }
    return 1;
}

}  // namespace

Runtime& Runtime::instance() {
    // Never destroyed: detached tasks may still run while static objects are torn down.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

Runtime::Runtime() : workers_(worker_count()), pages_(2) {
    for (std::size_t lane = 0; lane < kBlockingLaneCount; ++lane) {
        lanes_[lane] = std::make_unique<boost::asio::thread_pool>(lane_threads(static_cast<BlockingLane>(lane)));
    }
    boost::asio::post(alert_worker_, [this] {
        auto guard = boost::asio::make_work_guard(alert_io_);
        alert_io_.run();
    });
    for (std::size_t i = 0; i < worker_count(); ++i) {
        boost::asio::post(workers_, [this] {
            auto guard = boost::asio::make_work_guard(io_);
            io_.run();
        });
    }
}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> work) { boost::asio::post(io_, std::move(work)); }

void Runtime::spawn_blocking(std::function<void()> work) { spawn_blocking(BlockingLane::general, std::move(work)); }

void Runtime::spawn_blocking(BlockingLane lane, std::function<void()> work) {
    boost::asio::post(*lanes_[static_cast<std::size_t>(lane)], std::move(work));
}

void Runtime::spawn_page_serving(std::function<void()> work) { boost::asio::post(pages_, std::move(work)); }

}  // namespace quorvel
