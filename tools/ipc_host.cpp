// quorvel-ipc-host: the back end with the headless shell, driven by JSON lines.
// It runs the same start-up as the desktop program (run in startup/lib.hpp); only
// the shell differs.
//
// Input, one object per line:
//   {"id": 1, "window": "main", "command": "...", "args": {...}}   a command call
//     ("window" defaults to "main", "args" to {});
//   {"emit": "<name>", "window": "<label>", "payload": ...}       an event a page sends
//     ("window" defaults to "main", "payload" to null);
//   {"tray": "<item id>"}                                         a click on a tray menu item,
//   {"tray": "icon"}                                              or on the tray icon itself.
// Output, one object per line:
//   {"id": 1, "ok": true, "value": ...} / {"id": 1, "ok": false, "error": "..."}
//   {"channel": <id>, "message": ...}
//   {"event": "<name>", "window": "<label>", "payload": ...}
//   {"window": "<label>", "action": "open"|"navigate"|"show"|"hide"|"close", "url": "<address>"}
// End of input asks the application to exit; the host waits for the calls in
// flight to be answered, shuts down cleanly and exits 0.
//
// `quorvel-ipc-host --list-commands` writes the dispatcher's registered command
// names as one JSON array (registration order) and exits.
//
// QUORVEL_HEADLESS_MONITOR="<width>x<height>@<scale>" gives the headless shell a
// monitor with that work area (physical pixels) and scale factor, for example
// "1920x1040@1.25"; without it the shell knows no monitor.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/dispatcher.hpp"
#include "startup/lib.hpp"
#include "shell/front_end_assets.hpp"
#include "shell/headless_shell.hpp"
#include "support/endpoints.hpp"
#include "support/json_byte_arrays.hpp"
#include "support/json_read.hpp"
#include "support/json_write.hpp"

namespace {

using namespace quorvel;

// Calls in flight may take long (network); past this the host stops waiting.
constexpr auto shutdown_wait = std::chrono::seconds(60);
// One input line is one call; the largest is a full miniSEED replay (32 MiB of
// bytes written as JSON integers, about 128 MiB of text).
constexpr std::size_t max_line_bytes = 160 * 1024 * 1024;

// Lines go out on standard output in the order they are queued. A slow reader of
// standard output must not stall whoever posts a line (a channel message may be
// posted while the feed hub holds its lock), so lines that cannot be written at
// once go to a writer thread of their own; past `max_queued_bytes` of unwritten
// lines, posters wait.
//
// A line posted while nothing is queued or being written, and that the output can
// take without blocking (it has room for a pipe's atomic write, and the line is no
// longer), is written by the poster itself: a waiting reader gets it one thread
// wake-up sooner, which is most of a warning's time through this process on a
// busy machine.
class Output {
public:
    Output() : writer_([this] { write_lines(); }) {}
    ~Output() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Queues one line that is already JSON text (answers and messages keep their member order).
    void write_text(std::string text) {
        text.push_back('\n');
        std::unique_lock lock(mutex_);
        if (!writing_ && lines_.empty() && text.size() <= PIPE_BUF && output_has_room()) {
            writing_ = true;
            lock.unlock();
            write_all(text);
            lock.lock();
            writing_ = false;
            if (!lines_.empty() || closing_) changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return queued_bytes_ < max_queued_bytes; });
        queued_bytes_ += text.size();
        lines_.push_back(std::move(text));
        changed_.notify_all();
    }

private:
    static constexpr std::size_t max_queued_bytes = 256 * 1024 * 1024;
    static constexpr std::size_t max_joined_bytes = 64 * 1024;

    // Whether a write of up to PIPE_BUF bytes returns at once (a pipe with a free
    // buffer, or a file).
    static bool output_has_room() {
        pollfd output{STDOUT_FILENO, POLLOUT, 0};
        return ::poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0;
    }

    // A reader that went away loses what is left, as it would with any writer.
    static void write_all(std::string_view text) {
        while (!text.empty()) {
            const ssize_t wrote = ::write(STDOUT_FILENO, text.data(), text.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }

    void write_lines() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !writing_ && (closing_ || !lines_.empty()); });
            if (lines_.empty()) return;
            std::deque<std::string> batch;
            batch.swap(lines_);
            writing_ = true;
            lock.unlock();
            // Small lines go out together; a large one (a replay's answer) is not copied.
            std::size_t written = 0;
            std::string joined;
            for (const auto& line : batch) {
                written += line.size();
                if (joined.size() + line.size() <= max_joined_bytes) {
                    joined += line;
                    continue;
                }
                write_all(joined);
                joined.clear();
                write_all(line);
            }
            write_all(joined);
            lock.lock();
            writing_ = false;
            queued_bytes_ -= written;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;  // a poster or the writer thread is writing; the other waits its turn
    bool closing_ = false;
    std::thread writer_;  // last: starts once the members above exist
};

class InFlight {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        {
            std::lock_guard lock(mutex_);
            --count_;
        }
        idle_.notify_all();
    }
    void wait_idle(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, limit, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};

struct Request {
    enum class Kind { command, page_event, tray } kind = Kind::command;
    nlohmann::json id;
    std::string window = "main";
    // The command, the event's name or the tray item.
    std::string name;
    // The command's arguments or the event's payload.
    nlohmann::json args = nlohmann::json::object();
};

Result<std::string> text_member(const nlohmann::json& value, const char* key) {
    if (!value[key].is_string()) return fail(std::string(key) + " must be a text");
    return value[key].get<std::string>();
}

Result<Request> read_request(const std::string& line) {
    auto parsed = json_read::parse_strict_compact(line);
    if (!parsed) return fail(parsed.error());
    auto& value = *parsed;
    if (!value.is_object()) return fail("a request must be a JSON object");
    Request request;
    if (value.contains("window")) {
        auto window = text_member(value, "window");
        if (!window) return std::move(window).take_error();
        request.window = *window;
    }
    if (value.contains("tray")) {
        auto item = text_member(value, "tray");
        if (!item) return std::move(item).take_error();
        request.kind = Request::Kind::tray;
        request.name = *item;
        return request;
    }
    if (value.contains("emit")) {
        auto name = text_member(value, "emit");
        if (!name) return std::move(name).take_error();
        request.kind = Request::Kind::page_event;
        request.name = *name;
        request.args = value.contains("payload") ? std::move(value["payload"]) : nlohmann::json(nullptr);
        json_read::expand_byte_arrays(request.args);
        return request;
    }
    if (value.contains("id")) {
        request.id = value["id"];
        json_read::expand_byte_arrays(request.id);
    }
    if (!value.contains("command") || !value["command"].is_string()) return fail("a request needs a command text");
    request.name = value["command"].get<std::string>();
    if (value.contains("args")) request.args = std::move(value["args"]);
    return request;
}

std::string answer_line(const nlohmann::json& id, bool ok, const std::string& value_json) {
    return "{\"id\":" + to_json_text(id) + ",\"ok\":" + (ok ? "true" : "false") + (ok ? ",\"value\":" : ",\"error\":") +
           value_json + "}";
}

// "<width>x<height>@<scale>", e.g. "1920x1040@1.25".
Result<shell::MonitorArea> parse_monitor(const std::string& text) {
    unsigned width = 0, height = 0;
    double scale = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%ux%u@%lf%c", &width, &height, &scale, &rest) != 3 || !(scale > 0) ||
        scale > 16) {
        return fail("QUORVEL_HEADLESS_MONITOR must look like 1920x1040@1.25");
    }
    return shell::MonitorArea{width, height, scale};
}

std::string error_line(const std::string& error) {
    return answer_line(nullptr, false, to_json_text(nlohmann::json(error)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list-commands") {
        auto names = nlohmann::json::array();
        for (auto name : app::registered_command_names()) names.push_back(std::string(name));
        std::printf("%s\n", to_json_text(names).c_str());
        return 0;
    }
    if (auto loaded = init_endpoints(); !loaded) {
        std::fprintf(stderr, "failed to load endpoints: %s\n", loaded.error().c_str());
        return 1;
    }

    Output output;
    InFlight in_flight;
    auto shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Sinks{
        [&](const std::string&, shell::ChannelId id, const std::string& message_json) {
            output.write_text("{\"channel\":" + std::to_string(id) + ",\"message\":" + message_json + "}");
        },
        [&](const std::string& window, const std::string& name, const std::string& payload_json) {
            output.write_text("{\"event\":" + to_json_text(nlohmann::json(name)) + ",\"window\":" +
                              to_json_text(nlohmann::json(window)) + ",\"payload\":" + payload_json + "}");
        },
        [&](const std::string& window, const std::string& action, const std::string& url) {
            output.write_text("{\"window\":" + to_json_text(nlohmann::json(window)) + ",\"action\":" +
                              to_json_text(nlohmann::json(action)) + ",\"url\":" + to_json_text(nlohmann::json(url)) +
                              "}");
        },
    });

    if (const char* monitor = std::getenv("QUORVEL_HEADLESS_MONITOR"); monitor && *monitor) {
        auto area = parse_monitor(monitor);
        if (!area) {
            std::fprintf(stderr, "%s\n", area.error().c_str());
            return 1;
        }
        shell->set_monitor(*area);
    }

    std::thread reader;
    auto read_requests = [&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.size() > max_line_bytes) {
                output.write_text(error_line("request line too long"));
                continue;
            }
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto request = read_request(line);
            if (!request) {
                output.write_text(error_line(request.error()));
                continue;
            }
            if (request->kind == Request::Kind::tray) {
                if (request->name == "icon") {
                    shell->click_tray_icon();
                } else {
                    shell->click_tray_item(request->name);
                }
                continue;
            }
            if (request->kind == Request::Kind::page_event) {
                shell->emit_from_page(request->window, request->name, std::move(request->args));
                continue;
            }
            in_flight.add();
            auto id = request->id;
            shell::Resolver resolver(request->name, [&, id](bool ok, std::string value_json) {
                output.write_text(answer_line(id, ok, value_json));
                in_flight.done();
            });
            shell->call(shell::Invocation{request->name, request->window, std::move(request->args), resolver});
            std::string().swap(line);  // a replay's line is over 100 MiB: do not keep it until the next one
        }
        in_flight.wait_idle(shutdown_wait);
        shell->request_exit(0);
    };

    app::RunOptions options;
    options.shell = shell;
    options.platform = app::default_platform_services();
    options.subsystems = app::default_subsystems();
    options.build_context = [] {
        return app::build_app_context(embedded::front_end_assets(), embedded::application_icon_png());
    };
    options.on_ready = [&](const app::AppHandle&) { reader = std::thread(read_requests); };

    int code = app::run(std::move(options));
    if (reader.joinable()) reader.join();
    return code == app::kRestartExitCode ? 0 : code;
}
