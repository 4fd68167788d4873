#pragma once
// The running application as command handlers see it: the shell and the managed
// states. Each managed state is created once at start-up, registered here by
// type, and shared for the whole run.

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/shell.hpp"

namespace quorvel::app {

struct AppContext;
struct Facilities;

class App {
public:
    explicit App(std::shared_ptr<shell::Shell> shell) : shell_(std::move(shell)) {}

    shell::Shell& shell() const { return *shell_; }
    const std::shared_ptr<shell::Shell>& shell_handle() const { return shell_; }

    // Registers the state of type T once; a second registration of T is ignored.
    template <class T>
    void manage(std::string name, std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        auto [_, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
        if (inserted) order_.push_back(std::move(name));
    }

    // The state of type T, or null when none was registered.
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(found->second);
    }

    // The application context and the shell's facilities, set once by start-up.
    void set_context(std::shared_ptr<const AppContext> context) {
        std::lock_guard lock(mutex_);
        context_ = std::move(context);
    }
    std::shared_ptr<const AppContext> context() const {
        std::lock_guard lock(mutex_);
        return context_;
    }
    void set_facilities(std::shared_ptr<Facilities> facilities) {
        std::lock_guard lock(mutex_);
        facilities_ = std::move(facilities);
    }
    std::shared_ptr<Facilities> facilities() const {
        std::lock_guard lock(mutex_);
        return facilities_;
    }

    // Names of the registered states in registration order.
    std::vector<std::string> managed_state_names() const {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::shared_ptr<shell::Shell> shell_;
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> states_;
    std::vector<std::string> order_;
    std::shared_ptr<const AppContext> context_;
    std::shared_ptr<Facilities> facilities_;
};

}  // namespace quorvel::app
