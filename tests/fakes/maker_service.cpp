/*
 * Answers HTTP requests from a table of scripted responses, with one catch-all handler on the
 * underlying fake server that picks by method and path. `script` fills the table from the test's
 * thread while `answer` reads it on the server's thread, so both take `mutex_`. The request log
 * stays in the server; `requests` and `wait_for` filter copies of it.
 */
#include "fakes/maker_service.hpp"


namespace quorvel::test {
namespace {

std::string script_key(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
}

void allow_any_origin(FakeResponse& response) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

}  // namespace

// The empty-bodied preflight needs no route of its own, because the prefix "/" sends every
// ordinary path to `answer`. The handler captures `this`; `server_` is declared last, so it is
// destroyed before the map and mutex the handler uses.
FakeMakerService::FakeMakerService() : server_(FakeHttpServer::Options{.tls = false}) {
    server_.route_prefix("/", [this](const FakeRequest& request) { return answer(request); });
}

void FakeMakerService::script(std::string method, std::string path, FakeResponse response) {
    allow_any_origin(response);
    std::lock_guard lock(mutex_);
    scripted_[script_key(method, path)] = std::move(response);
}

FakeResponse FakeMakerService::answer(const FakeRequest& request) {
    if (request.method == "OPTIONS") {
        FakeResponse preflight{.status = 204};
        allow_any_origin(preflight);
        preflight.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        const std::string* asked = request.header("Access-Control-Request-Headers");
        preflight.headers.emplace_back("Access-Control-Allow-Headers", asked ? *asked : "content-type");
        preflight.headers.emplace_back("Access-Control-Max-Age", "600");
        return preflight;
    }
    {
        // The response is copied out while the lock is held, since `script` may replace the entry
        // at the same time.
        std::lock_guard lock(mutex_);
        auto found = scripted_.find(script_key(request.method, request.path));
        if (found != scripted_.end()) return found->second;
    }
    FakeResponse missing{.status = 404, .headers = {{"Content-Type", "application/json"}},
                         .body = R"({"error":"not found"})"};
    allow_any_origin(missing);
    return missing;
}

std::vector<FakeRequest> FakeMakerService::requests(std::string_view method, std::string_view path) const {
    std::vector<FakeRequest> matching;
    for (auto& request : server_.requests()) {
        if (request.method == method && request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

bool FakeMakerService::wait_for(std::string_view method, std::string_view path, std::size_t count,
                                std::chrono::milliseconds timeout) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each round waits for one more request to the path, whatever its method.
        std::size_t on_path = 0;
        std::size_t matching = 0;
        for (const auto& request : server_.requests()) {
            if (request.path != path) continue;
            ++on_path;
            if (request.method == method) ++matching;
        }
        if (matching >= count) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // If one arrived since the snapshot, the log already holds `on_path + 1` and the next
        // round counts it.
        server_.wait_for_requests(path, on_path + 1,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
}

}  // namespace quorvel::test
