#pragma once
// A release download host on 127.0.0.1 over TLS (test CA), on top of the fake
// HTTP server: published files are served the way a static HTTPS host serves
// them — "Accept-Ranges: bytes", a single byte range answered 206 with
// Content-Range, an unsatisfiable one 416 with "bytes */<size>", several ranges
// or a malformed header answered 200 with the whole file — plus redirects and
// scripted faults for the cases a real host produces now and then.
//
//   FakeReleaseHost host;
//   host.publish("/downloads/x.exe", bytes);
//   host.fault([](const FakeRequest& r) -> std::optional<FakeResponse> { ... });
//
// Also the signing side of a release: the tests sign with the private half of
// the build's throw-away key.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/https_server.hpp"

namespace quorvel::test {

class FakeReleaseHost {
public:
    FakeReleaseHost();

    FakeHttpServer& http() { return server_; }
    std::string url(std::string_view path) const { return server_.url(path); }
    std::string origin() const { return server_.origin(); }

    // Serves `bytes` at `path` with range support (or without: every answer whole).
    void publish(const std::string& path, std::shared_ptr<const std::string> bytes, bool ranges = true);
    void publish(const std::string& path, std::string bytes, bool ranges = true) {
        publish(path, std::make_shared<const std::string>(std::move(bytes)), ranges);
    }
    // Answers `path` with a redirect to `location`.
    void redirect(const std::string& path, const std::string& location, int status = 302);

    // Consulted before the published files: an answer replaces the normal one.
    using Fault = std::function<std::optional<FakeResponse>(const FakeRequest&)>;
    void fault(Fault fault);

    // The Range headers of the requests for `path`, in arrival order ("" for none).
    std::vector<std::string> ranges_requested(std::string_view path) const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    FakeHttpServer server_;
};

// The answer a static host gives for `range_header` over `bytes` (null: no Range).
FakeResponse ranged_answer(const std::shared_ptr<const std::string>& bytes, const std::string* range_header);

// Ed25519 signature of `message` with the private half of the throw-away update
// key a test build trusts (QUORVEL_UPDATE_TEST_KEY); empty when the build has none.
std::string sign_with_test_release_key(std::string_view message);
// Whether the build trusts a throw-away key the tests can sign with.
bool test_release_key_available();

// A fresh Ed25519 key pair of a test's own, for code that takes its release key
// as a setting.
class Ed25519TestKey {
public:
    Ed25519TestKey();
    // The public half as PEM text (the 113-byte form the program carries).
    std::string public_pem() const;
    std::string sign(std::string_view message) const;

private:
    std::shared_ptr<void> key_;  // EVP_PKEY
};

std::string sha256_hex_of(std::string_view bytes);

}  // namespace quorvel::test
