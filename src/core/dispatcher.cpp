/*
 * Takes an incoming call from its command name to an answer. dispatch_ipc_command looks the name
 * up, prepares the payload and either runs the handler at once or hands it to the runtime's
 * blocking threads. Both ways go through run_handler, which checks the declared arguments and the
 * window, calls the handler and passes its result or error to the call's resolver. Commands with a
 * lane of their own are also checked before they queue. The argument readers give their failures
 * one common text form.
 */
#include "core/dispatcher.hpp"

#include <charconv>
#include <exception>

#include "support/json_byte_arrays.hpp"
#include "support/json_write.hpp"
#include "support/runtime.hpp"

namespace quorvel::app {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

const Command* find_command(std::string_view name) {
    for (const auto& command : command_table()) {
        if (command.name.size() == name.size() && command.name == name) return &command;
    }
    return nullptr;
}

void answer(Call& call, Answer result) {
    // A handler that called defer() has taken over the resolver, so its return value is dropped
    // here and the later answer is the one that counts.
    if (call.deferred()) return;
    if (result) {
        // The value is already JSON text and goes out as it stands, without another encoding step.
        call.resolver().resolve_text(result.value().text());
    } else {
        call.resolver().reject(result.error());
    }
}

void run_handler(const Command& command, Call& call) {
    // An exception from the checks or the handler becomes a rejection, so it neither leaves the
    // task nor leaves the page waiting for an answer.
    try {
        if (auto checked = check_declared_arguments(command, call); !checked) {
            call.resolver().reject(checked.error());
            return;
        }
        // The handler runs while the arguments of answer are evaluated, so answer already sees
        // whether the call was deferred.
        answer(call, command.handler(call));
    } catch (const std::exception& error) {
        call.resolver().reject(std::string(command.name) + " failed: " + error.what());
    } catch (...) {
        call.resolver().reject(std::string(command.name) + " failed");
    }
}

// Checks the arguments and the window of a call that is about to queue in its
// family's lane; true when the call was refused (and answered).
bool refused_before_queueing(const Command& command, Call& call) {
    try {
        auto checked = check_declared_arguments(command, call);
        // The command's own check runs only after the declared arguments passed, so it can rely on
        // their presence and on the window being allowed.
        if (checked && command.check) checked = command.check(call);
        if (checked) return false;
        call.resolver().reject(checked.error());
    } catch (const std::exception& error) {
        call.resolver().reject(std::string(command.name) + " failed: " + error.what());
    } catch (...) {
        call.resolver().reject(std::string(command.name) + " failed");
    }
    return true;
}

}  // namespace

AnswerValue::AnswerValue(const nlohmann::ordered_json& value) : text_(to_json_text(value)) {}

// The unused int only tells this constructor apart from the ordered_json one.
AnswerValue::AnswerValue(const nlohmann::json& value, int) : text_(to_json_text(value)) {}

// The pointer leads into the call's own payload and is valid only as long as the call. A bytes
// payload fails even for an optional key, while a JSON payload that is not an object counts as one
// without the key.
Result<const nlohmann::json*> Call::argument_value(std::string_view key, bool optional) const {
    const auto* payload = std::get_if<nlohmann::json>(&invocation_.payload);
    if (!payload) {
        return fail(invalid_args(key, "command " + command() + " expected a value for key " + std::string(key) +
                                          " but the IPC call used a bytes payload"));
    }
    if (payload->is_object()) {
        auto found = payload->find(std::string(key));
        if (found != payload->end()) return &*found;
    }
    if (optional) return static_cast<const nlohmann::json*>(nullptr);
    return fail(invalid_args(key, "command " + command() + " missing required key " + std::string(key)));
}

std::string Call::invalid_args(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command() + "`: " + reason;
}

Result<shell::Channel> Call::channel_arg(std::string_view key) const {
    auto id = channel_id_arg(key);
    if (!id) return std::move(id).take_error();
    return shell::Channel(app_->shell_handle(), window(), *id);
}

// Accepts the prefix followed by a number and nothing else: "__CHANNEL__:7" gives 7, while
// "__CHANNEL__:" and "__CHANNEL__:7x" are refused. The end != last test is what catches trailing
// characters, since from_chars stops at the first one without an error.
Result<shell::ChannelId> Call::channel_id_arg(std::string_view key) const {
    auto value = argument_value(key, false);
    if (!value) return std::move(value).take_error();
    const nlohmann::json& reference = **value;
    auto refuse = [&] {
        return fail(invalid_args(key, json_read::invalid_type(reference, "a channel reference \"__CHANNEL__:<id>\"")));
    };
    if (!reference.is_string()) return refuse();
    const auto& text = reference.get_ref<const std::string&>();
    if (!text.starts_with(kChannelPrefix)) return refuse();
    shell::ChannelId id = 0;
    const char* first = text.data() + kChannelPrefix.size();
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, id);
    if (error != std::errc() || end != last || first == last) return refuse();
    return id;
}

namespace {

// Accepts a record as an object or as an array in declared field order. For the fields "a,b?" the
// object {"a":1} passes, but the array [1] fails with "invalid length 1", because the "?" excuses
// a missing field only in the object form. A key holding null counts as present, and unknown keys
// are ignored.
Status check_record(const Call& call, const ArgumentRule& rule) {
    auto read = call.record_arg(rule.key, [&](const nlohmann::json& value) -> Status {
        std::vector<std::string_view> fields;
        for (std::string_view rest = rule.record_fields; !rest.empty();) {
            auto comma = rest.find(',');
            // At the last field comma is npos, so substr takes the whole remainder and the next
            // line ends the loop.
            fields.push_back(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        // Shape and presence only; the command's own reader checks the field types.
        if (value.is_array() && value.size() > fields.size())
            return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        if (value.is_array() && value.size() < fields.size())
            return fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                        std::string(rule.record_name) + " with " + std::to_string(fields.size()) + " elements");
        if (!value.is_array() && !value.is_object())
            return fail(json_read::invalid_type(value, "struct " + std::string(rule.record_name)));
        if (value.is_object()) {
            for (auto field : fields) {
                if (field.ends_with('?')) continue;
                if (!value.contains(std::string(field))) return fail("missing field `" + std::string(field) + "`");
            }
        }
        return {};
    });
    return read;
}

std::vector<std::string_view> split_commas(std::string_view list) {
    std::vector<std::string_view> items;
    for (std::string_view rest = list; !rest.empty();) {
        auto comma = rest.find(',');
        items.push_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return items;
}

// The comparison is exact, including case. For the words "a,b" the text "c" fails with "unknown
// variant `c`, expected one of `a`, `b`", which record_arg then wraps with the key and command.
Status check_word(const Call& call, const ArgumentRule& rule) {
    return call.record_arg(rule.key, [&](const nlohmann::json& value) -> Status {
        if (!value.is_string()) return fail(json_read::invalid_type(value, "enum " + std::string(rule.record_name)));
        const auto words = split_commas(rule.record_fields);
        const auto& text = value.get_ref<const std::string&>();
        for (auto word : words) {
            if (word == text) return {};
        }
        std::string expected;
        for (auto word : words) expected += (expected.empty() ? "`" : ", `") + std::string(word) + "`";
        return fail("unknown variant `" + text + "`, expected one of " + expected);
    });
}

Status check_argument(const Call& call, const ArgumentRule& rule) {
    // Drops the value that was read and keeps only success or the error; the handler reads the
    // argument again for itself.
    auto status = [](auto result) -> Status {
        if (!result) return std::move(result).take_error();
        return {};
    };
    switch (rule.kind) {
        case ArgKind::text: return status(call.arg<std::string>(rule.key));
        case ArgKind::optional_text: return status(call.optional_arg<std::string>(rule.key));
        case ArgKind::boolean: return status(call.arg<bool>(rule.key));
        case ArgKind::optional_boolean: return status(call.optional_arg<bool>(rule.key));
        case ArgKind::u16: return status(call.arg<std::uint16_t>(rule.key));
        case ArgKind::u32: return status(call.arg<std::uint32_t>(rule.key));
        case ArgKind::u64: return status(call.arg<std::uint64_t>(rule.key));
        case ArgKind::f64: return status(call.arg<double>(rule.key));
        case ArgKind::json: return status(call.arg<nlohmann::json>(rule.key));
        case ArgKind::optional_json: return status(call.optional_arg<nlohmann::json>(rule.key));
        // Only the reference is read: a handle made here and dropped would end the channel.
        case ArgKind::channel: return status(call.channel_id_arg(rule.key));
        case ArgKind::record: return check_record(call, rule);
        case ArgKind::text_map: return status(call.arg<std::map<std::string, std::string>>(rule.key));
        case ArgKind::word: return check_word(call, rule);
    }
    return {};
}

bool window_allowed(const WindowRule& rule, const std::string& window) {
    switch (rule.scope) {
        case WindowRule::Scope::any: return true;
        case WindowRule::Scope::main: return window == "main";
        case WindowRule::Scope::main_or_settings: return window == "main" || window == "settings";
    }
    // Reached only by a scope value outside the enumeration, which is refused.
    return false;
}

}  // namespace

// Stops at the first failure, so a call with a bad argument from a forbidden window gets the
// argument's error. A rule whose scope is not "any" must set its refusal text, because that
// pointer is used for the answer.
Status check_declared_arguments(const Command& command, const Call& call) {
    for (const auto& rule : command.args) {
        if (auto checked = check_argument(call, rule); !checked) return checked;
    }
    if (!window_allowed(command.window, call.window())) return fail(command.window.refusal);
    return {};
}

// On false the invocation has not been moved from or answered, so the caller still has to deal
// with it. The byte arrays are expanded before any check runs, so argument rules see ordinary JSON
// arrays.
bool dispatch_ipc_command(const std::shared_ptr<App>& app, shell::Invocation&& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command) return false;
    // Payloads arrive with their byte arrays compact; only the replay reads them so.
    if (command->name != "decode_qwr_miniseed") {
        if (auto* payload = std::get_if<nlohmann::json>(&invocation.payload)) json_read::expand_byte_arrays(*payload);
    }

    if (command->mode == Mode::sync) {
        // The call lives on this stack frame; a handler that answers later must keep the resolver
        // from defer(), not a reference to the call.
        Call call(app, std::move(invocation));
        run_handler(*command, call);
        return true;
    }
    // The task shares ownership of the call, which therefore outlives this function. The command
    // is captured as a plain pointer, so the table's entries must stay in place while tasks run.
    auto call = std::make_shared<Call>(app, std::move(invocation));
    // Command::check is consulted only on the path below, so a check set on a synchronous or
    // general-lane command would not run.
    if (command->lane == BlockingLane::general) {
        Runtime::instance().spawn_blocking([command, call] { run_handler(*command, *call); });
        return true;
    }
    if (refused_before_queueing(*command, *call)) return true;
    // run_handler repeats the declared argument checks when the task starts, but not the command's
    // own check: anything that may change while the call waits has to be tested again in the
    // handler.
    Runtime::instance().spawn_blocking(command->lane, [command, call] { run_handler(*command, *call); });
    return true;
}

}  // namespace quorvel::app
