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

}  // namespace

Runtime& Runtime::instance() {
    // Never destroyed: detached tasks may still run while static objects are torn down.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

Runtime::Runtime() : workers_(worker_count()), blocking_(worker_count() * 2), pages_(2) {
    for (std::size_t i = 0; i < worker_count(); ++i) {
        boost::asio::post(workers_, [this] {
            auto guard = boost::asio::make_work_guard(io_);
            io_.run();
        });
    }
}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> work) { boost::asio::post(io_, std::move(work)); }

void Runtime::spawn_blocking(std::function<void()> work) { boost::asio::post(blocking_, std::move(work)); }

void Runtime::spawn_page_serving(std::function<void()> work) { boost::asio::post(pages_, std::move(work)); }

}  // namespace quorvel
