/*
 * Passes a pointer to the caller's function object into a new thread and joins that thread before
 * returning, so `work` stays alive for as long as it runs.
 */
#include "platform/stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace quorvel::platform {

Status run_on_stack_of(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    const int created = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            (*static_cast<const std::function<void()>*>(argument))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number rather than setting errno, and without a thread
    // there is nothing to join.
    if (created != 0) return fail(std::strerror(created));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace quorvel::platform
