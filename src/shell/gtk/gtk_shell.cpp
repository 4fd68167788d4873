/*
 * Runs the windows, web views and tray on GTK and WebKitGTK, with the widgets handled on one main
 * thread. Work from other threads is queued through post_to_main; some calls return at once,
 * others wait for the result up to a time limit. Queued window work holds the shell weakly and
 * looks the window up by label when it runs, so one closed meanwhile is not touched. The order of
 * calls is create, build, then run. build registers two URI schemes, whose handlers answer from
 * the setup's pages and from allowed local paths. Once exiting_ is set, closing windows no longer
 * asks for consent.
 */
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_shell_parts.hpp"
#include "shell/page_painting.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <variant>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/known_folders.hpp"
#include "platform/single_instance.hpp"
#include "shell/reload_budget.hpp"
#include "support/logger.hpp"
#include "support/runtime.hpp"

namespace quorvel::shell {

constexpr Logger kShellLog{"shell"};

namespace {

// Start-up allocates and frees a good deal in this process (assets read, tables
// parsed, the first answers built); glibc keeps the freed pages in its arenas.
// They go back to the system once the page has settled, and from time to time
// after that.
constexpr guint kFirstTrimSeconds = 30;
constexpr guint kTrimEverySeconds = 300;

// Runs as a GLib timer on the main loop; G_SOURCE_CONTINUE keeps the timer alive for the next
// round.
gboolean trim_freed_memory(gpointer) {
    malloc_trim(0);
    return G_SOURCE_CONTINUE;
}

// Fires once: it trims, starts the periodic timer and removes itself. Counted from run(), the
// trims fall at about 30, 330 and 630 seconds, and so on.
gboolean start_trimming(gpointer) {
    malloc_trim(0);
    g_timeout_add_seconds(kTrimEverySeconds, trim_freed_memory, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

// Queues the work for the thread that runs the default main loop and returns at once; callable
// from any thread. Nothing reports back to the caller, so callers that need a result bring a
// promise along in the work.
void gtk_parts::post_to_main(std::function<void()> work) {
    // GLib carries only a raw pointer, so the function moves to the heap. release() hands it to
    // the source, whose destroy callback deletes it, also when the source is removed without
    // having run.
    auto task = std::make_unique<std::function<void()>>(std::move(work));
    // An idle source would normally have a lower priority and could be starved by redraws and
    // input. At the default priority the tasks run in the order they were posted, which keeps
    // successive channel messages in sequence.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // The caller of this lambda is GLib's C code, which an exception must not unwind
            // through. A failing task is logged and the loop goes on with the next one.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& error) {
                kShellLog.line(std::string("main-thread task failed: ") + error.what());
            } catch (...) {
                kShellLog.line("main-thread task failed");
            }
            return G_SOURCE_REMOVE;
        },
        task.release(),
        [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

using gtk_parts::GtkWebViewEnvironment;
using gtk_parts::has_prefix;
using gtk_parts::kMainThreadPatience;
using gtk_parts::post_to_main;
using gtk_parts::SignalContext;

namespace {

using nlohmann::json;

// A missing header and an empty one both come back as an empty string. The value is copied,
// because the text belongs to the request's headers.
std::string request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers) return {};
    const char* value = soup_message_headers_get_one(headers, name);
    return value ? value : "";
}

// Finishes a scheme request with the response; main thread only. Takes over the
// reference the handler took on `request`.
void finish_request(WebKitURISchemeRequest* request, const HttpResponse& response) {
    g_autoptr(GInputStream) stream = nullptr;
    gint64 length = 0;
    // A whole file is streamed from disk and never held in memory. Other statuses, such as 206 for
    // a range, need only a slice of the file, which the else branch loads as the body.
    if (response.file && response.status == 200) {
        g_autoptr(GFile) file = g_file_new_for_path(response.file->path.c_str());
        g_autoptr(GError) error = nullptr;
        GFileInputStream* input = g_file_read(file, nullptr, &error);
        if (!input) {
            // The nested call takes over the request's reference and releases it, so this one must
            // return without reaching the unref at the end.
            finish_request(request, text_response(404, error ? error->message : "not found"));
            return;
        }
        // The stream now owns the open file, and g_autoptr closes it when WebKit has dropped its
        // own reference as well.
        stream = G_INPUT_STREAM(input);
        length = static_cast<gint64>(response.file->length);
    } else {
        std::string body = response.body;
        // Reached when a partial response still has its file attached. The slice is then read
        // here, on the main thread; handle_asset_request avoids that by loading the slice into the
        // body beforehand.
        if (response.file) {
            auto slice = read_file_slice(*response.file);
            if (!slice) {
                finish_request(request, text_response(404, "not found"));
                return;
            }
            body = std::move(*slice);
        }
        length = static_cast<gint64>(body.size());
        // g_bytes_new copies the body, so the stream stays valid after the local string is gone,
        // while WebKit is still reading.
        g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
        stream = g_memory_input_stream_new_from_bytes(bytes);
    }
    g_autoptr(WebKitURISchemeResponse) answer = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    std::string content_type = response.content_type();
    // Without a content type WebKit is left to work one out for itself.
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : response.headers) {
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    // The response takes ownership of the headers, which is why they are not freed here.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // Balances the g_object_ref taken by the handler before it handed the request on. Each request
    // must pass through here exactly once: a second time would release a reference nobody holds,
    // and a skipped one would leave the page waiting.
    g_object_unref(request);
}

}  // namespace

// What the tray icon needs for as long as it lives: the indicator, its current menu, the callback
// for chosen items and the contexts the menu's signal handlers point to. It is created by the
// first show_tray_now and reused by later ones.
struct GtkShell::TrayState {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(const std::string&)> on_item;
    // Held by pointer so that a context keeps its address when the vector grows; the connected
    // signals carry that address.
    std::vector<std::unique_ptr<SignalContext>> items;
};

// The constructing thread is recorded as the main thread, and on_main_thread decides by it whether
// work runs inline or is queued. The shell therefore has to be created on the thread that later
// calls run().
GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

Result<std::shared_ptr<GtkShell>> GtkShell::create() {
    // Decided before GTK starts. If it hid the GL drivers, they are shown again on either way out:
    // here when no display opens, otherwise in build() once the web context exists.
    const PagePainting painting = choose_page_painting();
    if (!gtk_init_check(nullptr, nullptr)) {
        if (painting.gl_hidden) show_gl_drivers();
        return fail("cannot open a display");
    }
    auto shell = std::shared_ptr<GtkShell>(new GtkShell());
    shell->composite_without_gl_ = painting.composite_without_gl;
    shell->gl_hidden_ = painting.gl_hidden;
    return shell;
}

// Releases the references the shell holds itself. The members are null if build() or show_tray
// never got as far as setting them.
GtkShell::~GtkShell() {
    if (tray_ && tray_->indicator) g_object_unref(tray_->indicator);
    if (icon_) g_object_unref(icon_);
    if (context_) g_object_unref(context_);
}

void GtkShell::run_on_main(std::function<void()> work) { post_to_main(std::move(work)); }

// Runs the work on the main thread and returns its status. A failure can mean that the work failed
// or that it was not finished in time.
Status GtkShell::on_main_and_wait(std::function<Status()> work) {
    // Queuing from the main thread would make it wait for a task that only it can run, until the
    // time limit expired.
    if (on_main_thread()) return work();
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer. It also keeps the promise alive when the waiter has given up and the task runs
    // late.
    auto done = std::make_shared<std::promise<Status>>();
    auto answer = done->get_future();
    run_on_main([work = std::move(work), done] { done->set_value(work()); });
    if (answer.wait_for(kMainThreadPatience) != std::future_status::ready) {
        // Giving up does not cancel the work: it stays queued and still takes effect once the main
        // thread gets to it.
        return fail("timed out waiting for the main thread");
    }
    return answer.get();
}

// The same scheme as on_main_and_wait, for work on one window that yields a value. The label is
// resolved on the main thread just before the work runs, so the Window reference is good for that
// call only and must not be kept.
template <class T>
Result<T> GtkShell::with_window(const std::string& label, std::function<Result<T>(Window&)> work) {
    // Queued work must not keep the shell alive, nor touch it after its end. weak_from_this works
    // only because create() puts the shell in a shared_ptr.
    std::weak_ptr<GtkShell> weak = weak_from_this();
    auto run = [weak, label, work = std::move(work)]() -> Result<T> {
        auto self = weak.lock();
        if (!self) return fail("the shell has ended");
        Window* window = self->find_window(label);
        if (!window) return fail("window not found");
        return work(*window);
    };
    if (on_main_thread()) return run();
    auto done = std::make_shared<std::promise<Result<T>>>();
    auto answer = done->get_future();
    run_on_main([run = std::move(run), done] { done->set_value(run()); });
    if (answer.wait_for(kMainThreadPatience) != std::future_status::ready) {
        return fail("timed out waiting for the main thread");
    }
    return answer.get();
}

void GtkShell::post_to_channel(const std::string& window_label, ChannelId id, std::string message_json) {
    // The script is built on the calling thread, so the main thread only has to evaluate it.
    std::string script = channel_delivery_script(id, message_json);
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, window_label, script = std::move(script)] {
        if (auto self = weak.lock()) self->evaluate(window_label, script);
    });
}

void GtkShell::post_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                        std::string message_json) {
    post_shared_numbered_to_channel(window_label, id, index,
                                    std::make_shared<const std::string>(std::move(message_json)));
}

// The caller may hold a lock of its own (the feed hub's): only the shared text
// travels to the main thread, which writes the script (the one copy WebKit's
// call needs) and drops it at once, so that a large message to many windows
// lives once in memory plus one script at a time.
void GtkShell::post_shared_numbered_to_channel(const std::string& window_label, ChannelId id, std::uint64_t index,
                                               SharedText message_json) {
    // A null text is dropped without a word; the page then sees a gap at this index.
    if (!message_json) return;
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, window_label, id, index, text = std::move(message_json)] {
        auto self = weak.lock();
        // The window is looked up before the script is written, so a large message to a closed
        // window costs no copy. evaluate() looks it up once more.
        if (!self || !self->find_window(window_label)) return;
        self->evaluate(window_label, channel_delivery_script(id, index, *text));
    });
}

// The count goes into the script along with the id. The end is queued behind messages posted
// earlier from the same thread, so the page gets it after them.
void GtkShell::end_channel(const std::string& window_label, ChannelId id, std::uint64_t count) {
    std::string script = channel_end_script(id, count);
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, window_label, script = std::move(script)] {
        if (auto self = weak.lock()) self->evaluate(window_label, script);
    });
}

void GtkShell::emit_event(const std::string& window_label, const std::string& name, std::string payload_json) {
    std::string script = event_delivery_script(name, payload_json);
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, window_label, name, script = std::move(script)] {
        auto self = weak.lock();
        if (!self) return;
        // An empty window_label addresses all windows. With windows "a" and "b" both subscribed,
        // an empty label reaches both, while "a" reaches the first alone. Subscriptions are
        // checked when the task runs, so a page that unsubscribed after the emit gets nothing.
        for (const auto& [label, _] : self->windows_) {
            if (!window_label.empty() && label != window_label) continue;
            if (self->events_.subscribed(label, name)) self->evaluate(label, script);
        }
    });
}

// Asks the exit_requested callback first, if there is one, and exits only when it agrees. The
// callback sees the code as given, possibly absent; an absent code becomes 0 for the exit itself.
void GtkShell::request_exit(std::optional<int> code) {
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, code] {
        auto self = weak.lock();
        // Several requests may be queued; once the first has led to an exit, the others must not
        // ask again.
        if (!self || self->exiting_) return;
        bool proceed = !self->run_events_.exit_requested || self->run_events_.exit_requested(code);
        if (proceed) self->exit_now(code.value_or(0));
    });
}

std::vector<std::string> GtkShell::window_labels() {
    // labels_ repeats the keys of windows_ under a lock of its own, so that any thread can list
    // the windows without waiting for the main thread or reading the unguarded map.
    std::lock_guard lock(labels_mutex_);
    return {labels_.begin(), labels_.end()};
}

// Prepares everything windows need: the icon, the web context with its folders, the two URI
// schemes and the bridge to the back end. It may succeed only once and must come before any page
// is requested, since the handlers read setup_.
Status GtkShell::build(ShellSetup setup) {
    if (setup_) return fail("the shell is built already");
    if (!setup.permissions || !setup.pages) return fail("the shell needs a permission table and pages");
    setup_ = std::move(setup);
    g_set_application_name(setup_->application_name.c_str());

    if (!setup_->icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        // Both write and close must succeed, as the loader reports truncated data only on closing.
        // A bad icon is not an error: icon_ stays null and the build goes on.
        if (gdk_pixbuf_loader_write(loader, setup_->icon_png.data(), setup_->icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The loader owns the pixbuf, so a reference of our own is needed for the icon to
            // outlive the unref below.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icon_ = GDK_PIXBUF(g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }

    // Page data (storage, caches) lives in a folder of its own, apart from the program's files.
    std::string data_folder = std::string(g_get_user_data_dir()) + "/" + setup_->application_name + "/webview";
    std::string cache_folder = std::string(g_get_user_cache_dir()) + "/" + setup_->application_name + "/webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context has looked for GL and found none; its web processes, started
    // from here on, find the drivers for the pages' WebGL.
    if (gl_hidden_) show_gl_drivers();
    // The context holds its own reference to the data manager, so ours can go.
    g_object_unref(data);
    if (!context_) return fail("cannot create the web context");
    // This model keeps WebKit's caching to a minimum, which saves memory; the pages come from this
    // process rather than from the network.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    const std::string page(kPageScheme);
    const std::string asset(kAssetScheme);
    // Marking the schemes secure keeps their content from being blocked as mixed content.
    // CORS-enabled lets pages fetch across the two schemes, subject to the headers in the answer,
    // such as the one handle_asset_request adds.
    webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset.c_str());
    // The handlers get the bare shell pointer, with no reference taken, so the shell has to
    // outlive the loading of pages. They run on the main thread.
    webkit_web_context_register_uri_scheme(
        context_, page.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<GtkShell*>(data)->handle_page_request(request);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context_, asset.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<GtkShell*>(data)->handle_asset_request(request);
        },
        this, nullptr);

    // A borrowed pointer: setup_ owns the table and stays in place for the shell's lifetime, as a
    // second build() is refused.
    bridge_.permissions = setup_->permissions.get();
    bridge_.invoke = setup_->invoke;
    bridge_.events = &events_;
    bridge_.window_operation = [this](const std::string& label, WindowOperation operation, const json& value) {
        return window_operation(label, operation, value);
    };
    // The lambda holds its own copy of the opener and does not reach back into setup_. A missing
    // opener is allowed and turns into an error for the page that asks; the notifier below works
    // the same way.
    auto opener = setup_->opener;
    bridge_.open_url = [opener](const std::string& url) -> Status {
        if (!opener) return fail("opening URLs is not available");
        return opener->open_url(url);
    };
    auto notifier = setup_->notifier;
    bridge_.notify = [notifier](const platform::Notification& notification) -> Status {
        if (!notifier) return fail("notifications are not available");
        return notifier->show(notification);
    };
    return {};
}

int GtkShell::run(RunEvents events) {
    run_events_ = std::move(events);
    g_timeout_add_seconds(kFirstTrimSeconds, start_trimming, nullptr);
    // An exit may already have happened before the loop starts. exit_now had no loop to quit then,
    // so entering gtk_main here would leave nothing to end it.
    if (!exiting_) gtk_main();
    return exit_code_;
}

// The one place that ends the program. The flag is set first, so that nested calls return at once
// and the windows closing below do not ask for consent. The exit callback runs while the windows
// still exist.
void GtkShell::exit_now(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (run_events_.exit) run_events_.exit();
    close_all_windows();
    if (tray_ && tray_->indicator) app_indicator_set_status(tray_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    // Quitting is valid only inside a running loop. Before that, the flag and the code are enough,
    // because run() looks at both.
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::close_all_windows() {
    // Windows closed on the way out never ask to exit again.
    exiting_ = true;
    // The widgets are gathered first because window_destroyed erases from windows_, which would
    // invalidate an iterator over the map.
    std::vector<GtkWidget*> toplevels;
    for (const auto& [_, window] : windows_) toplevels.push_back(window->window);
    for (GtkWidget* widget : toplevels) gtk_widget_destroy(widget);
}

void GtkShell::add_document_end_script(std::string script) { document_end_scripts_.push_back(std::move(script)); }
void GtkShell::add_frame_script(std::string script) { frame_scripts_.push_back(std::move(script)); }
void GtkShell::allow_page_event(std::string name) { bridge_.extra_page_events.insert(std::move(name)); }

bool GtkShell::window_visible(const std::string& label) const {
    Window* window = find_window(label);
    return window && gtk_widget_get_visible(window->window);
}

// Evaluates the expression in the window's page and passes the result on as JSON text. The call
// itself returns at once; done gets nullopt when the window is missing, the script fails or the
// value has no JSON form, such as undefined. It must be called on the main thread.
void GtkShell::evaluate_json(const std::string& label, const std::string& expression,
                             std::function<void(std::optional<std::string>)> done) {
    Window* window = find_window(label);
    if (!window) return done(std::nullopt);
    using Done = std::function<void(std::optional<std::string>)>;
    // The callback travels through WebKit as a raw pointer; the unique_ptr in the completion
    // handler takes it back and deletes it after the call.
    auto* waiting = new Done(std::move(done));
    webkit_web_view_evaluate_javascript(
        window->view, expression.c_str(), static_cast<gssize>(expression.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> finish(static_cast<Done*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!value) return (*finish)(std::nullopt);
            char* text = jsc_value_to_json(value, 0);
            std::optional<std::string> json = text ? std::optional<std::string>(text) : std::nullopt;
            g_free(text);
            g_object_unref(value);
            (*finish)(std::move(json));
        },
        waiting);
}

std::string GtkShell::window_title(const std::string& label) const {
    Window* window = find_window(label);
    const char* title = window ? gtk_window_get_title(GTK_WINDOW(window->window)) : nullptr;
    return title ? title : "";
}

// The pointer belongs to windows_ and becomes invalid once window_destroyed erases the entry, so
// use it at once on the main thread rather than storing it.
GtkShell::Window* GtkShell::find_window(const std::string& label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

void GtkShell::evaluate(const std::string& label, const std::string& script) {
    Window* window = find_window(label);
    if (!window) return;
    // With no completion callback, an error thrown by the script goes unnoticed here.
    webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Windows

Status GtkShell::open_window(const WindowSpec& spec) {
    std::weak_ptr<GtkShell> weak = weak_from_this();
    return on_main_and_wait([weak, spec]() -> Status {
        auto self = weak.lock();
        if (!self) return fail("the shell has ended");
        return self->open_window_now(spec);
    });
}

// Asks the window to close the way its title bar button does, through GTK's delete-event, so the
// close can still be refused. close_window destroys the widget without asking.
void GtkShell::close_as_user(const std::string& label) {
    if (Window* window = find_window(label)) gtk_window_close(GTK_WINDOW(window->window));
}

void GtkShell::close_window(const std::string& label) {
    std::weak_ptr<GtkShell> weak = weak_from_this();
    auto close = [weak, label] {
        auto self = weak.lock();
        if (!self) return;
        if (Window* window = self->find_window(label)) gtk_widget_destroy(window->window);
    };
    // On the main thread the window is gone when the call returns; from elsewhere the close is
    // only queued and may happen later.
    if (on_main_thread()) {
        close();
    } else {
        run_on_main(close);
    }
}

void GtkShell::present_window(const std::string& label) {
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, label] {
        auto self = weak.lock();
        if (!self) return;
        if (Window* window = self->find_window(label)) {
            gtk_widget_show(window->window);
            // Showing alone would leave a minimized window in the taskbar, and presenting raises
            // it and asks for focus.
            gtk_window_deiconify(GTK_WINDOW(window->window));
            gtk_window_present(GTK_WINDOW(window->window));
        }
    });
}

void GtkShell::hide_window(const std::string& label) {
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, label] {
        auto self = weak.lock();
        if (!self) return;
        if (Window* window = self->find_window(label)) gtk_widget_hide(window->window);
    });
}

void GtkShell::navigate_window(const std::string& label, const std::string& page) {
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, label, page] {
        auto self = weak.lock();
        if (!self) return;
        if (Window* window = self->find_window(label)) webkit_web_view_load_uri(window->view, page_url(page).c_str());
    });
}

namespace {

// Rounds to whole pixels and limits the result to the range of uint32, since converting a value
// outside it would be undefined. The negated comparison also turns NaN into 0. So 1249.5 becomes
// 1250, -3 becomes 0 and 1e12 becomes 4294967295.
std::uint32_t to_pixels(double value) {
    if (!(value > 0)) return 0;
    return static_cast<std::uint32_t>(std::min(std::round(value), 4294967295.0));
}

// Gives the work area, without panels and docks, in device pixels. GDK reports logical units, so a
// work area of 1920 x 1040 at scale 2 becomes 3840 x 2080. The position may be negative on a
// monitor left of or above the origin, so it is rounded as a signed number.
std::optional<MonitorArea> monitor_area(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    const double scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    return MonitorArea{to_pixels(work.width * scale), to_pixels(work.height * scale), scale,
                       static_cast<std::int32_t>(std::lround(work.x * scale)),
                       static_cast<std::int32_t>(std::lround(work.y * scale))};
}

GdkMonitor* primary_gdk_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    // Without a configured primary monitor (a bare X server) the first one stands in.
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// A widget that is not realized has no GdkWindow yet; the primary monitor stands in for it. The
// result can still be null when there is no monitor at all.
GdkMonitor* monitor_of(GtkWidget* widget) {
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (window && display) {
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window)) return monitor;
    }
    return primary_gdk_monitor();
}

// GTK takes int sizes, and a large unsigned value would turn negative. The limit is 1073741824, so
// 4000000000 becomes that while 800 passes unchanged.
int clamp_to_int(std::uint32_t value) { return static_cast<int>(std::min<std::uint32_t>(value, 1u << 30)); }

}  // namespace

// These queries can be called from any thread. Off the main thread they block until it answers or
// the time limit passes, so a lock that main-thread work needs must not be held meanwhile.
Result<bool> GtkShell::is_window_visible(const std::string& label) {
    return with_window<bool>(label, [](Window& window) -> Result<bool> {
        return gtk_widget_get_visible(window.window) != FALSE;
    });
}

Result<bool> GtkShell::is_window_focused(const std::string& label) {
    return with_window<bool>(label, [](Window& window) -> Result<bool> {
        return gtk_window_is_active(GTK_WINDOW(window.window)) != FALSE;
    });
}

Result<std::string> GtkShell::window_address(const std::string& label) {
    return with_window<std::string>(label, [](Window& window) -> Result<std::string> {
        const char* uri = webkit_web_view_get_uri(window.view);
        if (!uri) return fail("the web view has no address");
        return std::string(uri);
    });
}

Result<double> GtkShell::window_scale_factor(const std::string& label) {
    return with_window<double>(label, [](Window& window) -> Result<double> {
        return static_cast<double>(std::max(gtk_widget_get_scale_factor(window.window), 1));
    });
}

Result<PixelSize> GtkShell::window_inner_size(const std::string& label) {
    return with_window<PixelSize>(label, [](Window& window) -> Result<PixelSize> {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
        // GTK goes on reporting the old size until a resize has been carried out. The size last
        // asked for takes precedence, so that a query right after set_window_size sees the new
        // one.
        if (window.requested_size) std::tie(width, height) = *window.requested_size;
        // GTK counts in logical units and the caller gets device pixels: 800 x 600 at scale 2 is
        // reported as 1600 x 1200.
        const double scale = std::max(gtk_widget_get_scale_factor(window.window), 1);
        return PixelSize{to_pixels(width * scale), to_pixels(height * scale)};
    });
}

Result<PixelSize> GtkShell::window_outer_size(const std::string& label) {
    return with_window<PixelSize>(label, [](Window& window) -> Result<PixelSize> {
        int width = 0, height = 0;
        GdkWindow* frame = gtk_widget_get_window(window.window);
        // Only a realized window has a frame that can be measured, decorations included.
        if (frame && gtk_widget_get_realized(window.window)) {
            GdkRectangle extents{};
            gdk_window_get_frame_extents(frame, &extents);
            width = extents.width;
            height = extents.height;
        } else {
            // Not on screen yet: a window without decorations is as big as its content.
            gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
        }
        if (window.requested_size) std::tie(width, height) = *window.requested_size;
        const double scale = std::max(gtk_widget_get_scale_factor(window.window), 1);
        return PixelSize{to_pixels(width * scale), to_pixels(height * scale)};
    });
}

Status GtkShell::set_window_position(const std::string& label, std::int32_t x, std::int32_t y) {
    return window_step(label, [x, y](Window& window) {
        const double scale = std::max(gtk_widget_get_scale_factor(window.window), 1);
        // The caller gives device pixels and GTK wants logical units. At scale 2, x = 301 gives
        // 150.5, which lround takes to 151; -301 gives -151, as halves round away from zero.
        gtk_window_move(GTK_WINDOW(window.window), static_cast<int>(std::lround(x / scale)),
                        static_cast<int>(std::lround(y / scale)));
    });
}

Result<std::optional<MonitorArea>> GtkShell::window_monitor(const std::string& label) {
    return with_window<std::optional<MonitorArea>>(label, [](Window& window) -> Result<std::optional<MonitorArea>> {
        return monitor_area(monitor_of(window.window));
    });
}

// Needs no window, so it waits by itself instead of using with_window. An error means the main
// thread did not answer in time; an empty optional means it answered that there is no monitor.
Result<std::optional<MonitorArea>> GtkShell::primary_monitor() {
    auto query = [] { return monitor_area(primary_gdk_monitor()); };
    if (on_main_thread()) return query();
    auto done = std::make_shared<std::promise<std::optional<MonitorArea>>>();
    auto answer = done->get_future();
    run_on_main([done, query] { done->set_value(query()); });
    if (answer.wait_for(kMainThreadPatience) != std::future_status::ready) {
        return fail("timed out waiting for the main thread");
    }
    return answer.get();
}

// Turns with_window into a form for steps without a result; monostate merely fills the value a
// successful Result must carry. The setters below go through here and so share its errors: shell
// ended, window not found, timed out.
Status GtkShell::window_step(const std::string& label, std::function<void(Window&)> step) {
    auto done = with_window<std::monostate>(label, [step = std::move(step)](Window& window) -> Result<std::monostate> {
        step(window);
        return std::monostate{};
    });
    if (!done) return std::move(done).take_error();
    return {};
}

Status GtkShell::set_window_visible(const std::string& label, bool visible) {
    return window_step(label, [visible](Window& window) {
        if (visible) {
            gtk_widget_show(window.window);
        } else {
            gtk_widget_hide(window.window);
        }
    });
}

Status GtkShell::unminimize_window(const std::string& label) {
    return window_step(label, [](Window& window) { gtk_window_deiconify(GTK_WINDOW(window.window)); });
}

Status GtkShell::set_window_title(const std::string& label, const std::string& title) {
    return window_step(label, [title](Window& window) { gtk_window_set_title(GTK_WINDOW(window.window), title.c_str()); });
}

Status GtkShell::focus_window(const std::string& label) {
    return window_step(label, [](Window& window) { gtk_window_present(GTK_WINDOW(window.window)); });
}

// Unlike navigate_window, this waits and reports a missing window. Success means that loading was
// started, not that the page has loaded.
Status GtkShell::load_window_page(const std::string& label, const std::string& page) {
    return window_step(label, [url = page_url(page)](Window& window) {
        webkit_web_view_load_uri(window.view, url.c_str());
    });
}

Status GtkShell::set_window_min_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
    return window_step(label, [width, height](Window& window) {
        GdkGeometry geometry{};
        geometry.min_width = clamp_to_int(width);
        geometry.min_height = clamp_to_int(height);
        // The mask tells GTK which fields of the geometry count. With the minimum size alone, the
        // zeroed maximum fields are ignored rather than limiting the window to nothing.
        gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    });
}

Status GtkShell::set_window_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
    return window_step(label, [width, height](Window& window) {
        // Remembered because the resize takes effect later; the size queries and center_window use
        // this value. It is in GTK's logical units, like the arguments.
        window.requested_size = std::pair{clamp_to_int(width), clamp_to_int(height)};
        gtk_window_resize(GTK_WINDOW(window.window), clamp_to_int(width), clamp_to_int(height));
    });
}

Status GtkShell::set_window_fullscreen(const std::string& label, bool fullscreen) {
    return window_step(label, [fullscreen](Window& window) {
        if (fullscreen) {
            gtk_window_fullscreen(GTK_WINDOW(window.window));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(window.window));
        }
    });
}

Status GtkShell::set_window_maximized(const std::string& label, bool maximized) {
    return window_step(label, [maximized](Window& window) {
        if (maximized) {
            gtk_window_maximize(GTK_WINDOW(window.window));
        } else {
            gtk_window_unmaximize(GTK_WINDOW(window.window));
        }
    });
}

Status GtkShell::center_window(const std::string& label) {
    return window_step(label, [](Window& window) {
        GdkMonitor* monitor = monitor_of(window.window);
        if (!monitor) return;
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
        // A resize just asked for is not reported yet; centre the size it will have.
        if (window.requested_size) std::tie(width, height) = *window.requested_size;
        // The offset is half the free space, added to the work area's origin so that the window
        // stays on its own monitor. An 800 wide window in a 1920 wide area starts 560 from the
        // left. A 2000 wide one would give -40, and the max keeps it at 0, with its left edge
        // visible.
        gtk_window_move(GTK_WINDOW(window.window), work.x + std::max(0, (work.width - width) / 2),
                        work.y + std::max(0, (work.height - height) / 2));
    });
}

void GtkShell::with_web_view(const std::string& label, std::function<void(const PlatformWebView&)> closure) {
    std::weak_ptr<GtkShell> weak = weak_from_this();
    run_on_main([weak, label, closure = std::move(closure)]() mutable {
        auto self = weak.lock();
        Window* window = self ? self->find_window(label) : nullptr;
        if (!window || !window->view) return;  // the closure goes unrun
        PlatformWebView view{label, nullptr};
        if (WebKitWebContext* context = webkit_web_view_get_context(window->view)) {
            // The closure gets a view whose environment is null if the web view has no context, so
            // it has to check before use.
            view.environment = std::make_shared<GtkWebViewEnvironment>(context);
        }
        closure(view);
    });
}

// A snapshot of the window as JSON, or JSON null for an unknown label. Sizes and positions are in
// GTK's logical units, not multiplied by the scale as in window_inner_size, and workArea is that
// of the primary monitor, whichever monitor the window is on. It reads the widgets directly and so
// belongs on the main thread.
json GtkShell::describe_window(const std::string& label) const {
    Window* window = find_window(label);
    if (!window) return nullptr;
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    gtk_window_get_position(gtk_window, &x, &y);
    GdkRectangle work{};
    if (GdkMonitor* monitor = primary_gdk_monitor()) gdk_monitor_get_workarea(monitor, &work);
    const char* title = gtk_window_get_title(gtk_window);
    return {{"title", title ? title : ""},
            {"width", width},
            {"height", height},
            {"x", x},
            {"y", y},
            {"resizable", gtk_window_get_resizable(gtk_window) != FALSE},
            {"decorated", gtk_window_get_decorated(gtk_window) != FALSE},
            {"zoom", window->view ? webkit_web_view_get_zoom_level(window->view) : 1.0},
            {"skipTaskbar", gtk_window_get_skip_taskbar_hint(gtk_window) != FALSE},
            {"visible", gtk_widget_get_visible(window->window) != FALSE},
            {"workArea", {{"x", work.x}, {"y", work.y}, {"width", work.width}, {"height", work.height}}}};
}

void GtkShell::listen(const std::string& name, EventListener listener) {
    events_.add_listener(name, std::move(listener));
}

void GtkShell::allow_asset_path(const std::filesystem::path& path) { asset_scope_.allow(path); }

// Returns true when the close is to be refused. The callback gets the event by reference and
// answers through prevent_close. During an exit nobody is asked, otherwise a refusal could keep a
// window open on the way out.
bool GtkShell::close_requested(const std::string& label) {
    if (!setup_ || !setup_->on_window_event || exiting_) return false;
    WindowEvent event{label, WindowEventKind::close_requested};
    setup_->on_window_event(event);
    return event.prevent_close;
}

// Clears up after a window whose widget is being destroyed. The bookkeeping is finished before the
// destroyed event goes out, so the callback no longer finds the label among the windows. An
// unknown label does nothing, which makes a second call harmless.
void GtkShell::window_destroyed(const std::string& label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    // The handlers are found by their data pointer, which is read from the Window record, so this
    // has to come before the erase. After it, no handler on the content can fire for the erased
    // window.
    g_signal_handlers_disconnect_by_data(found->second->content, found->second->signals);
    windows_.erase(found);
    {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(label);
    }
    events_.forget_window(label);
    if (setup_ && setup_->on_window_event) {
        WindowEvent event{label, WindowEventKind::destroyed};
        setup_->on_window_event(event);
    }
    // The last window closing asks to exit without a code, which lightweight mode may refuse.
    if (!exiting_ && windows_.empty()) {
        bool proceed = !run_events_.exit_requested || run_events_.exit_requested(std::nullopt);
        if (proceed) exit_now(0);
    }
}

void GtkShell::window_state_changed(const std::string& label, bool maximized) {
    // During an exit the state is left as last saved, so changes caused by tearing the windows
    // down are not recorded.
    if (!setup_ || !setup_->window_state || exiting_) return;
    if (auto saved = setup_->window_state->save_maximized(label, maximized); !saved) {
        kShellLog.line("failed to save the window state: " + saved.error());
    }
}

// ---------------------------------------------------------------------------
// Bridge and schemes

bool GtkShell::is_application_page(WebKitWebView* view) const {
    // The slash matters: without it, an address whose host merely starts with the application's
    // origin would pass as well.
    return view && has_prefix(webkit_web_view_get_uri(view), std::string(kPageOrigin) + "/");
}

void GtkShell::handle_bridge_message(WebKitWebView* view, const std::string& label, std::string message,
                                     std::function<void(std::string)> reply) {
    // A page that navigated away from the application (it cannot, but a frame could try) gets nothing.
    if (!is_application_page(view)) {
        // The page still gets an answer, so that its pending call ends instead of waiting forever.
        reply(bridge_answer(false, "not allowed"));
        return;
    }
    route_bridge_message(bridge_, label, message, std::move(reply));
}

// Called by WebKit on the main thread. It copies what it needs from the request, lets a worker
// produce the response and returns to the main thread to finish, because WebKit's objects may be
// used only there.
void GtkShell::handle_page_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string url_path = path ? path : "/";
    std::string range = request_header(request, "Range");
    // The worker shares ownership of the pages and so does not depend on the shell still being
    // there.
    auto pages = setup_->pages;
    // Keeps the request alive until the answer is ready, after this handler has returned;
    // finish_request gives the reference back.
    g_object_ref(request);
    // Decompressing a large file takes a while; the main thread stays free meanwhile.
    Runtime::instance().spawn_page_serving([request, pages, url_path, range] {
        auto response = std::make_shared<HttpResponse>(pages->serve(url_path, range));
        post_to_main([request, response] { finish_request(request, *response); });
    });
}

// Serves local files to application pages alone and only within asset_scope_, which
// allow_asset_path extends. A page from elsewhere gets 403 before the path is even looked at.
void GtkShell::handle_asset_request(WebKitURISchemeRequest* request) {
    if (!is_application_page(webkit_uri_scheme_request_get_web_view(request))) {
        g_object_ref(request);
        finish_request(request, text_response(403, "forbidden"));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    HttpResponse response = serve_local_file(asset_scope_, path ? path : "", request_header(request, "Range"));
    // The page and the asset scheme are different origins, so a fetch by the page could not read
    // the answer without this header.
    response.headers.push_back({"Access-Control-Allow-Origin", std::string(kPageOrigin)});
    auto shared = std::make_shared<HttpResponse>(std::move(response));
    g_object_ref(request);
    // Errors have no file and a whole file is streamed by finish_request, so neither needs a
    // worker here.
    if (!shared->file || shared->status == 200) {
        finish_request(request, *shared);
        return;
    }
    // A part of a file is read off the main thread.
    Runtime::instance().spawn_page_serving([request, shared] {
        auto slice = read_file_slice(*shared->file);
        if (slice) {
            shared->body = std::move(*slice);
            // Dropping the file makes finish_request send the loaded body, with the range status
            // and headers unchanged. If reading failed, the file is still set, and the task below
            // takes that as the sign to answer 404.
            shared->file.reset();
        }
        post_to_main([request, shared] {
            if (shared->file) {
                finish_request(request, text_response(404, "not found"));
            } else {
                finish_request(request, *shared);
            }
        });
    });
}

// ---------------------------------------------------------------------------
// Tray

Status GtkShell::show_tray(TrayMenu menu, std::function<void(const std::string& item_id)> on_item,
                           std::function<void()> on_activate) {
    // The indicator reports no click on the icon itself; the menu is the way in.
    (void)on_activate;
    std::weak_ptr<GtkShell> weak = weak_from_this();
    // Waits so that a failure to create the icon reaches the caller. The menu and the callback
    // travel inside the work and stay valid even if the caller stops waiting.
    return on_main_and_wait([weak, menu = std::move(menu), on_item = std::move(on_item)]() -> Status {
        auto self = weak.lock();
        if (!self) return fail("the shell has ended");
        return self->show_tray_now(menu, on_item);
    });
}

// Shows the tray icon, or gives an existing one a new menu and callback. The indicator itself is
// created only once, so the id and icon of the first call remain.
Status GtkShell::show_tray_now(const TrayMenu& menu, std::function<void(const std::string&)> on_item) {
    if (!tray_) tray_ = std::make_unique<TrayState>();
    tray_->on_item = std::move(on_item);
    if (!tray_->indicator) {
        std::string icon_folder;
        if (auto folder = platform::runtime_folder()) {
            auto icons = *folder / (std::string(platform::kApplicationIdentifier) + "-icons");
            std::error_code error;
            std::filesystem::create_directories(icons, error);
            // The indicator takes an icon by name from a folder, not as bytes, so the PNG is
            // written out. The file's stem must equal the icon name passed to the indicator below.
            std::ofstream(icons / "quorvel-tray.png", std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(setup_->icon_png.data()),
                       static_cast<std::streamsize>(setup_->icon_png.size()));
            icon_folder = icons.string();
        }
        tray_->indicator =
            app_indicator_new_with_path(menu.id.c_str(), "quorvel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                        icon_folder.empty() ? nullptr : icon_folder.c_str());
        if (!tray_->indicator) return fail("cannot create the tray icon");
    }
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const auto& item : menu.items) {
        GtkWidget* entry = nullptr;
        if (item.separator) {
            entry = gtk_separator_menu_item_new();
        } else if (item.checkable) {
            entry = gtk_check_menu_item_new_with_label(item.text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.checked);
        } else {
            entry = gtk_menu_item_new_with_label(item.text.c_str());
        }
        if (!item.separator) {
            // The context's label field holds the item's id here, not a window label.
            tray_->items.push_back(std::make_unique<SignalContext>(SignalContext{this, item.id}));
            // Connected after set_active, which itself emits "activate" when it changes the state;
            // the other way round, building a menu with a checked item would report a click.
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                 auto* context = static_cast<SignalContext*>(data);
                                 auto& tray = context->shell->tray_;
                                 // The callback is looked up when the item is clicked, so one
                                 // replaced by a later show_tray call takes effect at once.
                                 if (tray && tray->on_item) tray->on_item(context->label);
                             }),
                             tray_->items.back().get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
    }
    gtk_widget_show_all(gtk_menu);
    // The indicator keeps its own reference to the menu, replacing the previous one. The entries
    // have to be shown beforehand, as GTK widgets start out hidden.
    app_indicator_set_menu(tray_->indicator, GTK_MENU(gtk_menu));
    tray_->menu = gtk_menu;
    app_indicator_set_title(tray_->indicator, menu.tooltip.c_str());
    // A new indicator is passive, that is hidden, until it is set active; exit_now sets it back to
    // passive.
    app_indicator_set_status(tray_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

}  // namespace quorvel::shell
