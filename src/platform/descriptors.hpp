#pragma once
// Small operations on descriptors that libraries opened for the program.

#include "platform/unique_fd.hpp"
#include "support/result.hpp"

namespace quorvel::platform {

// Marks a descriptor close-on-exec, for a socket a library opened without the
// flag, so that no program started later inherits the connection.
void set_close_on_exec(int descriptor);

// Sends small writes at once (no Nagle): a warning, an acknowledgement or a
// ping must not wait for the peer's delayed acknowledgement of the write
// before it. Harmless on a descriptor that is not a TCP socket.
void set_tcp_no_delay(int descriptor);

// Shuts a connected socket down in both directions, which wakes a thread
// blocked reading it; the descriptor stays open for its owner to close.
void shutdown_socket(int descriptor);

// A second descriptor of the same open socket (close-on-exec), so that another
// thread can shut the connection down or read it while the first one writes.
// The error is the system's text.
Result<UniqueFd> duplicate_socket(int descriptor);

}  // namespace quorvel::platform
