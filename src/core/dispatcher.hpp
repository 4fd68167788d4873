#pragma once
// The command dispatcher: matches a call's name against the registered commands
// and hands the call to that command's handler. Synchronous handlers run on the
// main thread and answer before the dispatcher returns; asynchronous handlers run
// their body as a detached task on the process-wide runtime, which answers later.

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "shell/invocation.hpp"
#include "support/blocking_lane.hpp"
#include "support/json_read.hpp"
#include "support/result.hpp"

namespace quorvel::app {

// One call as a handler sees it: who called, the arguments, and the answer.
class Call {
public:
    Call(std::shared_ptr<App> app, shell::Invocation invocation)
        : app_(std::move(app)), invocation_(std::move(invocation)) {}

    App& app() const { return *app_; }
    const std::shared_ptr<App>& app_handle() const { return app_; }
    const std::string& command() const { return invocation_.command; }
    const std::string& window() const { return invocation_.window_label; }

    // A required argument. Missing (or a payload that is not an object) gives
    // "invalid args `{key}` for command `{command}`: command {command} missing required key {key}".
    template <class T>
    Result<T> arg(std::string_view key) const {
        auto value = argument_value(key, false);
        if (!value) return std::move(value).take_error();
        return wrap(key, json_read::read<T>(**value));
    }

    // An optional argument: a missing key or null gives none.
    template <class T>
    Result<std::optional<T>> optional_arg(std::string_view key) const {
        auto value = argument_value(key, true);
        if (!value) return std::move(value).take_error();
        if (!*value || (*value)->is_null()) return std::optional<T>{};
        auto read = wrap(key, json_read::read<T>(**value));
        if (!read) return std::move(read).take_error();
        return std::optional<T>{std::move(read).value()};
    }

    // A typed record argument, read by `reader` (object or array form).
    template <class Reader>
    auto record_arg(std::string_view key, Reader&& reader) const -> decltype(reader(std::declval<const nlohmann::json&>())) {
        auto value = argument_value(key, false);
        if (!value) return std::move(value).take_error();
        return wrap(key, reader(**value));
    }

    // A channel reference: the text "__CHANNEL__:<id>".
    Result<shell::Channel> channel_arg(std::string_view key) const;
    // The channel id of the reference, without taking a handle of the channel.
    Result<shell::ChannelId> channel_id_arg(std::string_view key) const;

    // A managed state; every state is registered before the first call.
    template <class T>
    T& state() const {
        auto found = app_->state<T>();
        if (!found) throw std::logic_error("managed state not registered");
        return *found;
    }

    // Builds the text of an argument failure for `key`.
    std::string invalid_args(std::string_view key, const std::string& reason) const;

    // Takes the answer out of the call, for a handler that answers later (for
    // example from a callback). The handler's own return value is then ignored.
    shell::Resolver defer() {
        deferred_ = true;
        return invocation_.resolver;
    }
    bool deferred() const { return deferred_; }

    const shell::Resolver& resolver() const { return invocation_.resolver; }

private:
    // The argument's value; null when absent and `optional`.
    Result<const nlohmann::json*> argument_value(std::string_view key, bool optional) const;

    template <class T>
    Result<T> wrap(std::string_view key, Result<T> read) const {
        if (!read) return fail(invalid_args(key, read.error()));
        return read;
    }

    std::shared_ptr<App> app_;
    shell::Invocation invocation_;
    bool deferred_ = false;
};

// A command's answer as JSON text. Every value goes through one of two exact
// paths: a `nlohmann::json` is written with its keys in byte order (values the
// program builds as maps); anything else is first made a `nlohmann::ordered_json`,
// so an `ordered_json` record, a type with `to_json(nlohmann::ordered_json&, const T&)`,
// and plain values keep the order they were built in. A type that can only be
// written to a `nlohmann::json` does not compile here: a record answered through a
// sorted object would lose its declared member order.
class AnswerValue {
public:
    AnswerValue(const nlohmann::ordered_json& value);

    // A template rather than a second plain overload, so that a braced list still
    // means an `ordered_json` and is not ambiguous.
    template <class T>
        requires std::is_same_v<std::remove_cvref_t<T>, nlohmann::json>
    AnswerValue(T&& value) : AnswerValue(static_cast<const nlohmann::json&>(value), 0) {}

    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, nlohmann::ordered_json> &&
                 !std::is_same_v<std::remove_cvref_t<T>, nlohmann::json> &&
                 !std::is_same_v<std::remove_cvref_t<T>, AnswerValue> &&
                 std::is_constructible_v<nlohmann::ordered_json, T &&>)
    AnswerValue(T&& value) : AnswerValue(nlohmann::ordered_json(std::forward<T>(value))) {}

    // An answer that is already JSON text (for example a list of records written in order).
    static AnswerValue from_text(std::string json_text) {
        AnswerValue value(nullptr);
        value.text_ = std::move(json_text);
        return value;
    }

    const std::string& text() const { return text_; }

private:
    AnswerValue(const nlohmann::json& value, int);
    std::string text_;
};

using Answer = Result<AnswerValue>;

// Turns the result of a command body into the call's answer.
template <class T>
Answer answer_of(Result<T> result) {
    if (!result) return std::move(result).take_error();
    return AnswerValue(std::move(result).value());
}
inline Answer answer_of(Status status) {
    if (!status) return std::move(status).take_error();
    return AnswerValue(nullptr);
}
// A command handler's function type, and that of a check run before a handler
// queues in its lane (see Command::check). Headers declare a subsystem's
// handlers with them, several names to one declaration:
// `app::HandlerFunction handle_a, handle_b;`.
using HandlerFunction = Answer(Call&);
using CheckFunction = Status(const Call&);
using Handler = HandlerFunction*;

enum class Mode { sync, async };

// How an argument is read from the payload object.
// `text_map` is an object whose member values are all texts; `word` is one text
// out of a closed set.
enum class ArgKind {
    text, optional_text, boolean, optional_boolean, u16, u32, u64, f64, json, optional_json, channel, record,
    text_map, word
};

struct ArgumentRule {
    std::string_view key;
    ArgKind kind;
    // For records: the record's name and its fields in declared order, comma-separated;
    // a field that may be missing ends with "?". For words: the set's name and its
    // words, comma-separated.
    std::string_view record_name = {};
    std::string_view record_fields = {};
};

// Which windows may call a command; checked after the arguments were read.
struct WindowRule {
    enum class Scope { any, main, main_or_settings } scope = Scope::any;
    const char* refusal = nullptr;
};

struct Command {
    std::string_view name;
    Mode mode;
    std::vector<ArgumentRule> args;
    WindowRule window;
    Handler handler;
    // Where an asynchronous body runs. A command that waits on outside hosts has
    // the lane of its family; its arguments and window are checked before it
    // queues there, so a refusal never waits behind that family's slow calls.
    BlockingLane lane = BlockingLane::general;
    // For a command with a lane of its own: the checks of its body that need no
    // outside host, run before the call queues; a failure is the call's answer.
    CheckFunction* check = nullptr;
};

// The registered commands in registration order.
std::span<const Command> command_table();

// Names of the registered commands in registration order.
std::span<const std::string_view> registered_command_names();

// The invoke handler the shell calls for every permitted call. True when the
// name is registered (the call is then answered by its handler), false when not.
bool dispatch_ipc_command(const std::shared_ptr<App>& app, shell::Invocation&& invocation);

// Reads every declared argument of the call's command in declared order and
// checks the calling window; the first failure is the call's answer.
Status check_declared_arguments(const Command& command, const Call& call);

}  // namespace quorvel::app
