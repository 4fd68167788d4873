#pragma once
// Running work on a thread of its own with a stack of a chosen size, for work
// that recurses deeper than a default thread allows.

#include <cstddef>
#include <functional>

#include "support/result.hpp"

namespace quorvel::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// Fails, without running `work`, with the system's text when no such thread can
// be created. `work` must not throw.
Status run_on_stack_of(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace quorvel::platform
