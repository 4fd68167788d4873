#pragma once
// The shell's road for one command call: the permission check, then the
// dispatcher, then "not found" for a name no command carries.

#include "shell/invocation.hpp"
#include "shell/permissions.hpp"

namespace quorvel::shell {

// Answers "Command {command} not allowed by ACL" when the table governs the name
// and does not grant it to the calling window; otherwise hands the call to
// `dispatch`, and answers "Command {command} not found" when that refuses the name.
// Names the table does not govern are no command at all and meet "not found".
void handle_ipc_call(const PermissionTable& permissions, const InvokeHandler& dispatch, Invocation invocation);

}  // namespace quorvel::shell
