#include "shell/invocation.hpp"

#include <atomic>

namespace quorvel::shell {

struct Resolver::State {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    void answer(bool ok, nlohmann::json value) {
        if (answered.exchange(true)) return;
        if (sink) sink(ok, std::move(value));
    }

    ~State() { answer(false, "Command " + command + " ended without an answer"); }
};

Resolver::Resolver(std::string command, Sink sink) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

void Resolver::resolve(nlohmann::json value) const {
    if (state_) state_->answer(true, std::move(value));
}

void Resolver::reject(const std::string& message) const {
    if (state_) state_->answer(false, message);
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

}  // namespace quorvel::shell
