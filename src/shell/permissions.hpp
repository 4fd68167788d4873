#pragma once
// The permission table the shell checks before a call reaches the dispatcher.
// Grants are fixed for the run: permissions name commands, capabilities grant
// permissions (and single shell operations) to windows by label.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
    // Commands granted without a permission of their own (the main window's
    // information commands).
    std::vector<std::string> commands;
    // Shell operations such as "window:close" or "opener:open-url".
    std::vector<std::string> operations;
};

class PermissionTable {
public:
    // `registered_commands`: the dispatcher's command names; `url_scope`: the
    // patterns a page may open in the browser ("*" matches any text).
    static PermissionTable build(std::span<const std::string_view> registered_commands,
                                 std::vector<std::string> url_scope);

    // True when the name is one the table governs (every registered command).
    bool governs(std::string_view command) const;
    bool allows_command(std::string_view command, std::string_view window) const;
    bool allows_operation(std::string_view operation, std::string_view window) const;
    bool allows_url(std::string_view url, std::string_view window) const;
    // Whether the page of `window` may send the event `name` to the back end:
    // only the main page, and only "self-detected-presented".
    bool allows_page_event(std::string_view name, std::string_view window) const;

    const Permission* permission(std::string_view identifier) const;
    const std::vector<Capability>& capabilities() const { return capabilities_; }
    // Windows that may call `command`, in ascending order.
    std::set<std::string> windows_for(std::string_view command) const;

private:
    void resolve_grants();

    std::map<std::string, Permission, std::less<>> permissions_;
    std::vector<Capability> capabilities_;
    std::set<std::string, std::less<>> governed_;
    std::map<std::string, std::set<std::string>, std::less<>> command_grants_;
    std::map<std::string, std::set<std::string>, std::less<>> operation_grants_;
    std::vector<std::string> url_scope_;
};

// "Command {command} not allowed by ACL"
std::string acl_refusal(std::string_view command);

// The permission identifier of a command: "allow-" or "deny-" with underscores as hyphens.
std::string permission_name(std::string_view prefix, std::string_view command);

// Whole-text match where "*" stands for any run of characters.
bool matches_url_pattern(std::string_view pattern, std::string_view url);

}  // namespace quorvel::shell
