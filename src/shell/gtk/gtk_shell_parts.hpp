#pragma once
// What the GTK shell's files share: a window's record, the context its signal
// handlers get, a page's pending bridge reply and posting work to the main loop.
// GTK and WebKit objects are touched on the main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/reload_budget.hpp"

namespace quorvel::shell {
namespace gtk_parts {

// How long another thread waits for the main thread to build a window.
inline constexpr auto kMainThreadPatience = std::chrono::seconds(30);

// Queues `work` on the main loop. Usable without a shell (the shell may be gone
// when a blocking job finishes); a task that throws is one error line.
void post_to_main(std::function<void()> work);

// The shell's web context as a web view environment; holds a reference to it.
class GtkWebViewEnvironment final : public WebViewEnvironment {
public:
    explicit GtkWebViewEnvironment(WebKitWebContext* context) : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))) {}
    ~GtkWebViewEnvironment() override {
        // The last reference may go on any thread; the context is released on the main loop.
        WebKitWebContext* context = context_;
        post_to_main([context] { g_object_unref(context); });
    }
    GtkWebViewEnvironment(const GtkWebViewEnvironment&) = delete;
    GtkWebViewEnvironment& operator=(const GtkWebViewEnvironment&) = delete;
    WebKitWebContext* context() const { return context_; }

private:
    WebKitWebContext* context_;
};

// Per-window data handed to GTK and WebKit signal handlers; freed with the window.
struct SignalContext {
    GtkShell* shell;
    std::string label;
};

// A page's pending bridge request; its references are dropped on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;

    PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply(webkit_script_message_reply_ref(reply)), js(JSC_CONTEXT(g_object_ref(js))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        auto* r = reply;
        auto* j = js;
        post_to_main([r, j] {
            webkit_script_message_reply_unref(r);
            g_object_unref(j);
        });
    }
    void answer(const std::string& text) const {
        g_autoptr(JSCValue) value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
    }
};

inline bool has_prefix(const char* text, std::string_view prefix) {
    return text && std::string_view(text).starts_with(prefix);
}

}  // namespace gtk_parts

struct GtkShell::Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    gtk_parts::SignalContext* signals = nullptr;
    // Known only to the top frame's bridge; requests without it are refused.
    std::string frame_key;
    ReloadBudget reloads;
    int x = 0, y = 0, width = 0, height = 0;
    // A size asked for that the window manager has not confirmed yet (logical pixels).
    std::optional<std::pair<int, int>> requested_size;
};

}  // namespace quorvel::shell
