#pragma once
// A local stand-in for the maker's API service as the pages reach it: plain
// HTTP on an ephemeral port of 127.0.0.1, scripted answers by method and path,
// every request logged. It answers the browser's CORS preflight and sends
// Access-Control-Allow-Origin like the real service, so a page of the desktop
// program (origin quorvel://localhost) can call it once the page policy's
// connect-src admits its origin (a test's "page-connect-sources").
//
//   FakeMakerService maker;
//   endpoints["page-maker-service"] = maker.origin();
//   maker.wait_for("PUT", "/v1/system/network-time-strategy", 1, std::chrono::minutes(2));
//
// Without a script of its own a request is answered 404 with a JSON error.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/https_server.hpp"

namespace quorvel::test {

class FakeMakerService {
public:
    FakeMakerService();

    std::string origin() const { return server_.origin(); }

    // Answers every request of `method` to `path` (query ignored) with `response`;
    // the CORS header is added to it.
    void script(std::string method, std::string path, FakeResponse response);

    // Every request so far, the preflights included.
    std::vector<FakeRequest> requests() const { return server_.requests(); }
    // The requests of `method` to `path` (query ignored).
    std::vector<FakeRequest> requests(std::string_view method, std::string_view path) const;
    // Waits until `count` requests of `method` to `path` arrived, at most `timeout`.
    bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                  std::chrono::milliseconds timeout) const;

private:
    FakeResponse answer(const FakeRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, FakeResponse, std::less<>> scripted_;  // "METHOD path"
    FakeHttpServer server_;
};

}  // namespace quorvel::test
