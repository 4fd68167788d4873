/*
 * Answers the two EEW paths from one script each, which the test fills and the HTTP server's
 * handlers read as requests come in. Both route handlers share ownership of their script with the
 * service object, and the script's mutex guards each change and each lookup. The current path can
 * also build its answer afresh for a request.
 */
#include "fakes/eew_service.hpp"

#include <deque>
#include <mutex>
#include <optional>

namespace quorvel::test {

struct FakeEewService::Script {
    std::mutex mutex;
    std::optional<FakeResponse> standing;
    std::function<FakeResponse()> make;
    std::deque<FakeResponse> queued;

    // A queued answer wins over `make`, and `make` over the standing answer; with none of them the
    // path gives 404. `make` runs with the mutex held, so it must not call the serve or queue
    // methods of its own path.
    FakeResponse next() {
        std::lock_guard lock(mutex);
        if (!queued.empty()) {
            FakeResponse response = std::move(queued.front());
            queued.pop_front();
            return response;
        }
        if (make) return make();
        if (standing) return *standing;
        return FakeResponse{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not found"};
    }
};

FakeResponse eew_json_answer(std::string body) {
    return FakeResponse{.headers = {{"Content-Type", std::string(kEewMediaType)}}, .body = std::move(body)};
}

FakeResponse eew_json_answer(std::shared_ptr<const std::string> body) {
    return FakeResponse{.headers = {{"Content-Type", std::string(kEewMediaType)}},
                        .shared_body = FakeResponse::SharedBody{.data = std::move(body)}};
}

std::string padded_json(std::string_view json, std::size_t size) {
    std::string text(json);
    // A text already at or above `size` is never cut: "{}" gets three spaces for size 5 and none
    // for size 1.
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

FakeEewService::FakeEewService()
    : current_(std::make_shared<Script>()), association_(std::make_shared<Script>()) {
    server_.route(std::string(kEewCurrentPath), [script = current_](const FakeRequest&) { return script->next(); });
    server_.route(std::string(kEewAssociationPath),
                  [script = association_](const FakeRequest&) { return script->next(); });
}

void FakeEewService::serve_current(FakeResponse response) {
    std::lock_guard lock(current_->mutex);
    // A `make` left in place would win in next() and hide the new standing answer.
    current_->make = nullptr;
    current_->standing = std::move(response);
}

void FakeEewService::serve_current(std::function<FakeResponse()> make) {
    std::lock_guard lock(current_->mutex);
    current_->make = std::move(make);
}

void FakeEewService::serve_association(FakeResponse response) {
    std::lock_guard lock(association_->mutex);
    association_->standing = std::move(response);
}

void FakeEewService::queue_current(FakeResponse response) {
    std::lock_guard lock(current_->mutex);
    current_->queued.push_back(std::move(response));
}

void FakeEewService::queue_association(FakeResponse response) {
    std::lock_guard lock(association_->mutex);
    association_->queued.push_back(std::move(response));
}

}  // namespace quorvel::test
