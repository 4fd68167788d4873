/*
 * Carries the answer of one command call to its sink: copies of a Resolver share one State, whose
 * flag lets the first answer through and whose destructor rejects a call left open.
 */
#include "shell/invocation.hpp"

#include <atomic>

#include "support/json_write.hpp"

namespace quorvel::shell {

struct Resolver::State {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    void answer(bool ok, std::string json_text) {
        // Setting the flag and reading its old value is one atomic step, so two threads answering
        // at once cannot both reach the sink.
        if (answered.exchange(true)) return;
        if (sink) sink(ok, std::move(json_text));
    }

    ~State() {
        if (!answered.load()) answer(false, to_json_text(nlohmann::json("Command " + command + " ended without an answer")));
    }
};

Resolver::Resolver(std::string command, Sink sink) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

void Resolver::resolve(const nlohmann::json& value) const { resolve_text(to_json_text(value)); }

void Resolver::resolve(const nlohmann::ordered_json& value) const { resolve_text(to_json_text(value)); }

void Resolver::resolve_text(std::string json_text) const {
    // A default-constructed resolver has no state and drops the answer.
    if (state_) state_->answer(true, std::move(json_text));
}

void Resolver::reject(const std::string& message) const {
    if (state_) state_->answer(false, to_json_text(nlohmann::json(message)));
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

}  // namespace quorvel::shell
