#pragma once
// Small operations on descriptors that libraries opened for the program.

namespace quorvel::platform {

// Marks a descriptor close-on-exec, for a socket a library opened without the
// flag, so that no program started later inherits the connection.
void set_close_on_exec(int descriptor);

// Shuts a connected socket down in both directions, which wakes a thread
// blocked reading it; the descriptor stays open for its owner to close.
void shutdown_socket(int descriptor);

}  // namespace quorvel::platform
