/*
 * Takes one call through the permission table and the dispatcher, and rejects it here when either
 * turns it down.
 */
#include "shell/ipc.hpp"

namespace quorvel::shell {

void handle_ipc_call(const PermissionTable& permissions, const InvokeHandler& dispatch, Invocation invocation) {
    if (permissions.governs(invocation.command) &&
        !permissions.allows_command(invocation.command, invocation.window_label)) {
        invocation.resolver.reject(acl_refusal(invocation.command));
        return;
    }
    // Copied before the move, because a refused name still has to be answered afterwards.
    Resolver resolver = invocation.resolver;
    std::string command = invocation.command;
    if (!dispatch(std::move(invocation))) resolver.reject("Command " + command + " not found");
}

}  // namespace quorvel::shell
