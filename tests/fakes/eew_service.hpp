#pragma once
// The maker's EEW service on 127.0.0.1 over TLS (test CA), on top of the fake
// HTTP server. It answers the two paths the background poller asks for with
// scripted bodies, sent as "application/vnd.quorvel.eew-with-evidence+json" like
// the real service, and logs every request (any path) in arrival order.
//
//   FakeEewService eew;
//   eew.serve_current(R"({"serverTime":"...","events":[]})");
//   eew.queue_current(eew_json_answer(padded_json("{}", 3'500'001)));  // next request only
//   eew.wait_for_current(3, 10s);
//
// A path with no answer set gets 404, as does every other path.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/https_server.hpp"

namespace quorvel::test {

inline constexpr std::string_view kEewCurrentPath = "/api/v1/quorvel-eew/current";
inline constexpr std::string_view kEewAssociationPath = "/api/v1/quorvel-eew/association-v2";
inline constexpr std::string_view kEewMediaType = "application/vnd.quorvel.eew-with-evidence+json";

// A 200 answer carrying `body` with the service's media type.
FakeResponse eew_json_answer(std::string body);
// The same for a large body that many answers share without a copy.
FakeResponse eew_json_answer(std::shared_ptr<const std::string> body);

// `json` followed by spaces up to exactly `size` bytes (still one JSON document).
std::string padded_json(std::string_view json, std::size_t size);

class FakeEewService {
public:
    FakeEewService();

    FakeHttpServer& http() { return server_; }
    std::string origin() const { return server_.origin(); }

    // The standing answer of a path, for every request until replaced.
    void serve_current(std::string body) { serve_current(eew_json_answer(std::move(body))); }
    void serve_current(FakeResponse response);
    void serve_association(std::string body) { serve_association(eew_json_answer(std::move(body))); }
    void serve_association(FakeResponse response);
    // An answer built afresh for each request (bodies whose times must be current).
    void serve_current(std::function<FakeResponse()> make);
    // An answer for one request only; queued answers go out in order before the
    // standing one.
    void queue_current(FakeResponse response);
    void queue_association(FakeResponse response);

    // Every request the service received, in arrival order.
    std::vector<FakeRequest> requests() const { return server_.requests(); }
    std::size_t current_count() const { return server_.request_count(kEewCurrentPath); }
    std::size_t association_count() const { return server_.request_count(kEewAssociationPath); }
    bool wait_for_current(std::size_t count, std::chrono::milliseconds timeout) const {
        return server_.wait_for_requests(kEewCurrentPath, count, timeout);
    }
    bool wait_for_association(std::size_t count, std::chrono::milliseconds timeout) const {
        return server_.wait_for_requests(kEewAssociationPath, count, timeout);
    }

    struct Script;

private:
    std::shared_ptr<Script> current_;
    std::shared_ptr<Script> association_;
    FakeHttpServer server_;
};

}  // namespace quorvel::test
