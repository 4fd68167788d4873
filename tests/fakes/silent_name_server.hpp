#pragma once
// A name server that takes queries and never answers, for tests of code that
// must give up a name look-up when asked. The look-up runs in a private network
// namespace (`unshare -rnm`) whose resolver configuration names 127.0.0.1, with
// time-outs long enough (30 s, 5 tries) that only giving up ends it early.

#include <chrono>

#include "platform/unique_fd.hpp"

namespace quorvel::test {

// Runs the current test again inside such a namespace and reports its outcome
// as this run's; true inside, where the test goes on.
bool run_with_silent_name_server();

// The name server: a UDP socket on 127.0.0.1:53 that reads nothing (inside the
// namespace only). Invalid when it cannot be bound.
UniqueFd silent_name_server();

// Waits until a query has arrived at `server`.
bool query_arrives(const UniqueFd& server, std::chrono::milliseconds timeout);

}  // namespace quorvel::test
