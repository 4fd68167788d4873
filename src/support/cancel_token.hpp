#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel {

// A cancellation signal shared by copies of one token. Cancelling is one-way.
class CancelToken {
public:
    struct State;

    CancelToken();

    void cancel() const;
    bool cancelled() const;

    // Keeps `on_cancel` registered while alive; it runs on the cancelling thread
    // (at once when the token is already cancelled) and must be quick.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class CancelToken;
        std::shared_ptr<CancelToken::State> state_;
        std::uint64_t id_ = 0;
        void reset();
    };
    Registration on_cancel(std::function<void()> callback) const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvel
