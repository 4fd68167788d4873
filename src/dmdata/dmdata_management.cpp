/*
 * Lists the account's contracts and open sockets in one answer, and closes a listed socket by its
 * id. The two fetchers run side by side on threads of their own and share only the action context;
 * each passes its elements through the item readers and gives up its whole list at the first
 * error. A failed list becomes null with its error code beside it, so the other list still reaches
 * the caller. The two actions are tied together by `known_socket_ids`: a usage run replaces that
 * set, and a close is refused for an id not in it, so usage has to run first.
 */
#include "dmdata/dmdata_management.hpp"

#include <chrono>
#include <future>
#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/json_or_null.hpp"
#include "support/rfc3339.hpp"
#include "support/digits.hpp"

namespace quorvel::dmdata {
namespace {

using nlohmann::json;

constexpr std::string_view kManagementInvalidResponse = "invalid_response";
constexpr std::string_view kManagementInvalidSocketId = "invalid_socket_id";

// A member of another type counts as absent, so a malformed optional detail never fails its
// element.
std::optional<std::string> optional_string_member(const json& element, std::string_view name) {
    auto found = element.find(name);
    if (found == element.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}


// Either `items` or `error` is set, not both. An empty vector is a success with nothing to list,
// which is why the list is optional instead of being tested for emptiness.
struct ContractList {
    std::optional<std::vector<DmdataContractItem>> items;
    std::optional<std::string> error;
};

struct SocketList {
    std::optional<std::vector<DmdataSocketItem>> items;
    std::optional<std::string> error;
};

ContractList contract_list_failure(std::string code) { return {std::nullopt, std::move(code)}; }
SocketList socket_list_failure(std::string code) { return {std::nullopt, std::move(code)}; }

ContractList fetch_contract_list(const DmdataActionContext& action) {
    auto list = parse_dmdata_management_list(action, dmdata_action_request(action, "GET", "/contract"));
    if (!list) return contract_list_failure(list.error());
    std::vector<DmdataContractItem> contracts;
    // The list parser has already checked that `items` is an array, so this lookup finds it and
    // does not insert a null member.
    for (const json& element : (*list)["items"]) {
        auto item = read_dmdata_contract_item(element);
        if (!item) return contract_list_failure(item.error());
        contracts.push_back(std::move(item).value());
    }
    return {std::move(contracts), std::nullopt};
}

// How the page's `nextToken` continues the listing.
struct NextPage {
    bool done = false;
    std::optional<std::string> error;
    std::string cursor;
};

// Three outcomes: `done` when there is no usable token, `error` for a token that cannot be
// followed, otherwise the cursor for the next request. `seen_tokens` must be the same set for all
// pages of one listing.
NextPage read_next_token(const json& page, std::set<std::string>& seen_tokens) {
    auto token = page.find("nextToken");
    if (token == page.end() || !token->is_string() || token->get_ref<const std::string&>().empty())
        return {true, std::nullopt, {}};
    const std::string& text = token->get_ref<const std::string&>();
    // The insert both records the token and detects a repeat: tokens a, b, a fail at the third
    // page instead of going round in a loop.
    if (text.size() > kMaxCursorTokenBytes || !seen_tokens.insert(text).second)
        return {false, std::string(kManagementInvalidResponse), {}};
    return {false, std::nullopt, text};
}

// Follows the cursor page by page and returns sockets only once the last page is read. An error on
// a later page discards what was gathered, so a partial list is not taken for the full one.
SocketList fetch_socket_list(const DmdataActionContext& action) {
    std::vector<DmdataSocketItem> sockets;
    std::set<std::string> seen_ids;
    std::set<std::string> seen_tokens;
    std::optional<std::string> cursor;
    for (std::size_t page_count = 0;; ++page_count) {
        // Checked before the request: with a limit of 10, a tenth page that ends the list
        // succeeds, while a tenth page with a further token fails here without an eleventh
        // request.
        if (page_count == kMaxSocketPages) return socket_list_failure("incomplete_list");
        // The first page has no cursor and goes out at once. Later pages are spaced out, and a
        // cancel during the pause ends the listing without another request.
        if (cursor && !pause_unless_cancelled(action.settings.socket_page_pause, action.cancel))
            return socket_list_failure("network");
        std::vector<std::pair<std::string, std::string>> query{{"status", "open"},
                                                               {"limit", std::to_string(kSocketPageSize)}};
        if (cursor) query.emplace_back("cursorToken", *cursor);
        auto page = parse_dmdata_management_list(action, dmdata_action_request(action, "GET", "/socket", query));
        if (!page) return socket_list_failure(page.error());
        for (const json& element : (*page)["items"]) {
            auto item = read_dmdata_socket_item(element);
            if (!item) return socket_list_failure(item.error());
            // The empty test must come first, because the second half dereferences the item. An id
            // already met on an earlier page is dropped, so each socket is listed once.
            if (!item->has_value() || !seen_ids.insert((*item)->id).second) continue;
            sockets.push_back(std::move(**item));
        }
        NextPage next = read_next_token(*page, seen_tokens);
        if (next.error) return socket_list_failure(*next.error);
        if (next.done) return {std::move(sockets), std::nullopt};
        cursor = std::move(next.cursor);
    }
}

// All keys are present whatever failed. `connectionLimit` is null both when the contracts could
// not be read and when their sum overflows; `contractsError` tells the two apart.
json usage_answer(const ContractList& contracts, const SocketList& sockets, std::int64_t now_ms) {
    json answer = json::object();
    answer["contracts"] = nullptr;
    answer["connectionLimit"] = nullptr;
    if (contracts.items) {
        json items = json::array();
        for (const auto& item : *contracts.items) items.push_back(contract_item_json(item));
        answer["contracts"] = std::move(items);
        if (auto limit = dmdata_connection_limit(*contracts.items)) answer["connectionLimit"] = *limit;
    }
    answer["sockets"] = nullptr;
    if (sockets.items) {
        json items = json::array();
        for (const auto& item : *sockets.items) items.push_back(socket_item_json(item));
        answer["sockets"] = std::move(items);
    }
    answer["contractsError"] = support::json_or_null(contracts.error);
    answer["socketsError"] = support::json_or_null(sockets.error);
    answer["updatedAt"] = format_rfc3339_ms(now_ms);
    return answer;
}

}  // namespace

// Brings both JSON forms of an id to one text, so the number 42 and the string "42" match the same
// known socket. Text is not normalised: "042" stays a different id.
Result<std::string> read_socket_id_field(const json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_number_unsigned()) {
        text = std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        text = std::to_string(value.get<std::int64_t>());
    } else {
        return fail(std::string(kManagementInvalidSocketId));
    }
    // Twenty digits are enough for the largest unsigned 64-bit number. Because only digits pass,
    // the id can be appended to a request path without encoding.
    if (!support::is_digit_run(text, 1, 20)) return fail(std::string(kManagementInvalidSocketId));
    return text;
}

Result<std::string> read_string_field_or_invalid(const json& value) {
    if (!value.is_string()) return fail(std::string(kManagementInvalidResponse));
    return value.get<std::string>();
}

// Classification, validity and connection count are required, since the limit is computed from
// them. A missing plan name only becomes an empty string.
Result<DmdataContractItem> read_dmdata_contract_item(const json& element) {
    if (!element.is_object()) return fail(std::string(kManagementInvalidResponse));
    DmdataContractItem item;
    auto classification = element.find("classification");
    if (classification == element.end() || !classification->is_string()) return fail(std::string(kManagementInvalidResponse));
    item.classification = classification->get<std::string>();
    item.plan_name = optional_string_member(element, "planName").value_or("");
    auto valid = element.find("isValid");
    if (valid == element.end() || !valid->is_boolean()) return fail(std::string(kManagementInvalidResponse));
    item.is_valid = valid->get<bool>();
    auto counts = element.find("connectionCounts");
    if (counts == element.end()) return fail(std::string(kManagementInvalidResponse));
    // Unsigned values are taken first: a count above the signed 64-bit maximum would not survive
    // being read as signed.
    if (counts->is_number_unsigned()) {
        item.connection_counts = counts->get<std::uint64_t>();
    } else if (counts->is_number_integer() && counts->get<std::int64_t>() >= 0) {
        item.connection_counts = static_cast<std::uint64_t>(counts->get<std::int64_t>());
    } else {
        return fail(std::string(kManagementInvalidResponse));
    }
    return item;
}

// An empty optional means "skip this element", while a failure ends the whole listing. The status
// is tested before the other members, so a socket that is not open may be malformed without harm.
Result<std::optional<DmdataSocketItem>> read_dmdata_socket_item(const json& element) {
    if (!element.is_object()) return std::optional<DmdataSocketItem>{};
    auto status = element.find("status");
    if (status == element.end() || *status != "open") return std::optional<DmdataSocketItem>{};
    DmdataSocketItem item;
    auto id_member = element.find("id");
    // A missing id is passed on as JSON null, which the id reader rejects with its own code.
    auto id = read_socket_id_field(id_member == element.end() ? json() : *id_member);
    if (!id) return std::move(id).take_error();
    item.id = std::move(id).value();
    item.app_name = optional_string_member(element, "appName");
    auto classifications = element.find("classifications");
    if (classifications == element.end() || !classifications->is_array()) return fail(std::string(kManagementInvalidResponse));
    for (const json& entry : *classifications) {
        auto name = read_string_field_or_invalid(entry);
        if (!name) return std::move(name).take_error();
        item.classifications.push_back(std::move(name).value());
    }
    item.server = optional_string_member(element, "server");
    item.start = optional_string_member(element, "start");
    item.ping = optional_string_member(element, "ping");
    return std::optional<DmdataSocketItem>{std::move(item)};
}

// Counts of 2 (valid), 3 (not valid) and 1 (valid) give 3. No valid contract gives 0, which
// differs from none.
std::optional<std::uint64_t> dmdata_connection_limit(const std::vector<DmdataContractItem>& contracts) {
    std::uint64_t total = 0;
    for (const auto& contract : contracts) {
        if (!contract.is_valid) continue;
        if (__builtin_add_overflow(total, contract.connection_counts, &total)) return std::nullopt;
    }
    return total;
}

json contract_item_json(const DmdataContractItem& item) {
    return json{{"classification", item.classification},
                {"connectionCounts", item.connection_counts},
                {"isValid", item.is_valid},
                {"planName", item.plan_name}};
}

json socket_item_json(const DmdataSocketItem& item) {
    // The item does not store its status; the reader lets only open sockets through, so the
    // constant is true for each item it produced.
    return json{{"appName", support::json_or_null(item.app_name)},
                {"classifications", item.classifications},
                {"id", item.id},
                {"ping", support::json_or_null(item.ping)},
                {"server", support::json_or_null(item.server)},
                {"start", support::json_or_null(item.start)},
                {"status", "open"}};
}

DmdataAnswer run_dmdata_usage(Dmdata& state, const DmdataActionContext& action, std::int64_t now_ms) {
    // One deadline covers both lists; when it passes, every request still open is
    // cancelled and the action fails without touching the state.
    const auto deadline = std::chrono::steady_clock::now() + action.settings.usage_deadline;
    // A token of its own lets the deadline stop just these two listings. The threads hold a
    // reference to this context, so it is declared before the futures: on an early return, their
    // destructors wait for the threads before it is destroyed.
    DmdataActionContext limited{action.client, action.settings, action.api_key, CancelToken()};
    std::future<ContractList> contracts_done;
    std::future<SocketList> sockets_done;
    try {
        contracts_done = std::async(std::launch::async, [&limited] { return fetch_contract_list(limited); });
        sockets_done = std::async(std::launch::async, [&limited] { return fetch_socket_list(limited); });
    } catch (const std::system_error&) {
        // No thread for a list: nothing can be asked of the service.
        limited.cancel.cancel();
        return fail("network");
    }
    // Both waits use the same point in time, so they do not add up: contracts that take 29 of 30
    // seconds leave the sockets one.
    const bool late = contracts_done.wait_until(deadline) == std::future_status::timeout ||
                      sockets_done.wait_until(deadline) == std::future_status::timeout;
    if (late) limited.cancel.cancel();
    // After a cancel, these calls still wait for both threads to end, as they use the context
    // until then.
    ContractList contracts = contracts_done.get();
    SocketList sockets = sockets_done.get();
    if (late) return fail("network");

    std::set<std::string> listed;
    // When the socket list failed, `listed` stays empty and still replaces the old set, so closes
    // answer "refresh_required" until a listing succeeds.
    if (sockets.items) {
        for (const auto& socket : *sockets.items) listed.insert(socket.id);
    }
    {
        std::lock_guard lock(state.lock);
        state.inner.known_socket_ids = std::move(listed);
    }
    return usage_answer(contracts, sockets, now_ms);
}

DmdataAnswer run_dmdata_close_socket(Dmdata& state, const DmdataHost& host, const DmdataActionContext& action,
                                     const json& input) {
    static const json absent;
    // The `contains` test is needed because indexing a const object with a missing key is
    // undefined. `absent` is static and const, so the reference binds to either side without a
    // copy.
    const json& member = input.is_object() && input.contains("socketId") ? input["socketId"] : absent;
    auto id = read_socket_id_field(member);
    if (!id) return std::move(id).take_error();
    bool own_socket = false;
    {
        // Both questions are answered under one lock, which is released before any file or network
        // work.
        std::lock_guard lock(state.lock);
        if (!state.inner.known_socket_ids.contains(*id)) return fail("refresh_required");
        own_socket = state.inner.socket_id && *state.inner.socket_id == *id;
    }
    // Comes before the DELETE, so a failed save leaves the socket open. A DELETE that fails
    // afterwards does not switch the session back on.
    if (own_socket) {
        if (auto saved = save_disabled_dmdata_settings(state); !saved) return std::move(saved).take_error();
        update_dmdata_status(state, host, "disconnected", std::nullopt, std::nullopt);
    }
    auto status = send_dmdata_status_only(action, dmdata_action_request(action, "DELETE", "/socket/" + *id));
    if (!status) return std::move(status).take_error();
    // 404 counts as closed, since the socket is already gone. A 500 answers "http_500" and leaves
    // the id known, so the close can be tried again.
    if (!(*status >= 200 && *status <= 299) && *status != 404) return fail("http_" + std::to_string(*status));
    {
        std::lock_guard lock(state.lock);
        state.inner.known_socket_ids.erase(*id);
    }
    return dmdata_status_snapshot(state, false);
}

}  // namespace quorvel::dmdata
