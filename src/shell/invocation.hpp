#pragma once
// One command call of a page, as the shell hands it to the invoke handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::shell {

// Answers one call exactly once; later answers are ignored. When every copy is
// gone without an answer the call is rejected, so a page never waits forever.
class Resolver {
public:
    // Gets the answer as JSON text: the value on success, a JSON string (the
    // error text) on failure. Text keeps the member order of records.
    using Sink = std::function<void(bool ok, std::string json_text)>;

    Resolver() = default;
    Resolver(std::string command, Sink sink);

    void resolve(const nlohmann::json& value) const;
    void resolve(const nlohmann::ordered_json& value) const;
    void resolve_text(std::string json_text) const;
    void reject(const std::string& message) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A body that is not JSON; no command reads one, but the shell accepts it.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

using Payload = std::variant<nlohmann::json, RawBytes>;

struct Invocation {
    std::string command;
    std::string window_label;
    Payload payload;
    Resolver resolver;
};

// Installed by the application: true when the name is registered (the handler
// then owns the call), false when it is not (the shell answers "not found").
using InvokeHandler = std::function<bool(Invocation&&)>;

}  // namespace quorvel::shell
