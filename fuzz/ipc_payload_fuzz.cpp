// Any page payload through the dispatcher's argument reader. The commands here
// stand in for the program's table (whose handlers reach every subsystem) and
// declare every kind of argument it uses: texts, flags, integers of each width,
// floats, JSON, channel references, records in object or array form with
// optional fields, text maps and closed word sets, under each window rule.
// The first byte picks the command and the calling window; the rest is the
// payload's JSON text, or raw bytes when it is none. Every call is answered
// exactly once, before the dispatcher returns.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "support/json_read.hpp"

namespace quorvel::app {
namespace {

using K = ArgKind;
using Scope = WindowRule::Scope;

Answer answer_null(Call&) { return AnswerValue(nullptr); }

Answer answer_arguments(Call& call) {
    auto name = call.arg<std::string>("name");
    if (!name) return std::move(name).take_error();
    auto limit = call.optional_arg<std::uint32_t>("limit");
    if (!limit) return std::move(limit).take_error();
    return AnswerValue(nlohmann::ordered_json{{"name", *name}, {"limit", limit->value_or(0)}});
}

const std::vector<Command>& fuzz_commands() {
    static const std::vector<Command> commands = {
        {"no_arguments", Mode::sync, {}, {}, answer_null},
        {"texts", Mode::sync, {{"name", K::text}, {"limit", K::optional_text}}, {}, answer_null},
        {"flags", Mode::sync, {{"on", K::boolean}, {"quiet", K::optional_boolean}}, {}, answer_null},
        {"integers", Mode::sync, {{"port", K::u16}, {"id", K::u32}, {"version", K::u64}}, {}, answer_null},
        {"floats", Mode::sync, {{"longitude", K::f64}, {"latitude", K::f64}}, {Scope::main, "main only"}, answer_null},
        {"values", Mode::sync, {{"body", K::json}, {"input", K::optional_json}}, {}, answer_null},
        {"channels", Mode::sync, {{"requestId", K::text}, {"onEvent", K::channel}}, {}, answer_null},
        {"records", Mode::sync,
         {{"size", K::record, "WindowSize", "width,height"},
          {"notice", K::record, "Notice", "source,eventId,revision,issuedAt,expiresAt?,status,isTest?"}},
         {Scope::main_or_settings, "forbidden_window"}, answer_null},
        {"maps", Mode::sync, {{"query", K::text_map}}, {}, answer_null},
        {"words", Mode::sync, {{"action", K::word, "SetupAction", "status,save,clear"}}, {}, answer_null},
        {"handler_reads", Mode::sync, {{"name", K::text}}, {}, answer_arguments},
    };
    return commands;
}

}  // namespace

std::span<const Command> command_table() { return fuzz_commands(); }

}  // namespace quorvel::app

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    if (size == 0) return 0;
    static const std::vector<std::string> windows = {"main", "settings", "developer"};
    const auto commands = app::command_table();
    const app::Command& command = commands[data[0] % commands.size()];
    const std::string& window = windows[(data[0] / commands.size()) % windows.size()];

    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    shell::Payload payload = shell::RawBytes{std::vector<std::uint8_t>(data + 1, data + size)};
    if (auto parsed = json_read::parse_strict(text)) payload = std::move(parsed).value();

    int answers = 0;
    shell::Resolver resolver(std::string(command.name), [&](bool, std::string answer) {
        if (answer.empty()) std::abort();
        ++answers;
    });
    shell::Invocation invocation{std::string(command.name), window, std::move(payload), resolver};
    resolver = {};
    if (!app::dispatch_ipc_command(nullptr, std::move(invocation))) std::abort();
    if (answers != 1) std::abort();
    return 0;
}
