// Opening a window: the GTK window, its web view with the page's scripts, and
// the signal handlers of both. Main thread only.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/asset_protocol.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_shell_parts.hpp"
#include "support/logger.hpp"

namespace quorvel::shell {

using gtk_parts::GtkWebViewEnvironment;
using gtk_parts::has_prefix;
using gtk_parts::PendingReply;
using gtk_parts::post_to_main;
using gtk_parts::SignalContext;

namespace {

// Builds a labelled window from its spec and connects it to the rest of the shell. open_window_now
// configures the GTK window, has create_web_view make the web view with its scripts and settings,
// then connects the bridge, window and view signals before it registers the window and loads the
// page. After that, control arrives through signal handlers. The handlers that need shell state
// get a SignalContext holding the shell and the label; those that need the window record look it
// up by that label. The frame key is shared between the page's bridge script and the request
// check, so both must receive the same value.
constexpr Logger kOpeningLog{"shell"};

// Title, size, size limits, decorations, taskbar and transparency of a new window.
void configure_gtk_window(GtkWidget* widget, const WindowSpec& spec) {
    GtkWindow* gtk_window = GTK_WINDOW(widget);
    gtk_window_set_title(gtk_window, spec.title.c_str());
    gtk_window_set_default_size(gtk_window, spec.width, spec.height);
    gtk_window_set_resizable(gtk_window, spec.resizable);
    gtk_window_set_decorated(gtk_window, spec.decorated);
    if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    // Zero means "no limit" for each of the four values, and with no limit set no geometry hints
    // are given. Minimum and maximum are hinted separately, so setting one leaves the other to
    // GTK.
    if (spec.min_width > 0 || spec.min_height > 0 || spec.max_width > 0 || spec.max_height > 0) {
        GdkGeometry geometry{};
        int hints = 0;
        if (spec.min_width > 0 || spec.min_height > 0) {
            geometry.min_width = spec.min_width;
            geometry.min_height = spec.min_height;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (spec.max_width > 0 || spec.max_height > 0) {
            // A hint covers both axes, so an axis without a limit needs a huge value: a spec with
            // max_width 800 and max_height 0 gives 800 by G_MAXINT. Passing the 0 through would
            // ask for a maximum height of zero.
            geometry.max_width = spec.max_width > 0 ? spec.max_width : G_MAXINT;
            geometry.max_height = spec.max_height > 0 ? spec.max_height : G_MAXINT;
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (spec.always_on_top) gtk_window_set_keep_above(gtk_window, TRUE);
    if (spec.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
        gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    }
    // Applies to the moment the window is mapped, so it also covers a window that is opened hidden
    // and shown later.
    if (!spec.focused) gtk_window_set_focus_on_map(gtk_window, FALSE);
    if (spec.transparent) {
        // An RGBA visual lets the page's transparent background show what is behind.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            // The visual has to be set before the widget is realized, which is why this happens
            // while the window is still unshown. App-paintable keeps GTK from drawing its own
            // opaque background over the transparency. Without an RGBA visual the window simply
            // stays opaque.
            gtk_widget_set_visual(widget, visual);
            gtk_widget_set_app_paintable(widget, TRUE);
        }
    }
}

}  // namespace

// Returns a new view whose reference is still floating; the container it is added to takes
// ownership. Scripts, message handler and settings are in place before the view exists, so the
// first document loaded already has them.
WebKitWebView* GtkShell::create_web_view(const WindowSpec& spec, const std::string& frame_key) {
    // The local reference is dropped on return. The view holds its own, so the manager lives as
    // long as the view does.
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    std::optional<std::string> record;
    if (setup_ && setup_->page_configuration) record = setup_->page_configuration(spec.label);
    // Added before the bridge script. Both run at document start in the top frame, in the order
    // they were added, so the bridge and the page's own code can find the configuration already
    // there. With no record for this label the script is left out.
    if (record) {
        std::string text = page_configuration_script(*record);
        WebKitUserScript* configuration = webkit_user_script_new(
            text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, configuration);
        // The content manager took its own reference when the script was added; this drops the one
        // from creation. The same holds for the scripts below.
        webkit_user_script_unref(configuration);
    }
    // Injected into the top frame only, because the script carries the frame key. Injecting it
    // into all frames would hand the key to framed documents too, and their requests would then
    // pass the check in connect_bridge.
    std::string bridge = bridge_script(frame_key);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    for (const auto& text : document_end_scripts_) {
        WebKitUserScript* extra = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, extra);
        webkit_user_script_unref(extra);
    }
    for (const auto& text : frame_scripts_) {
        WebKitUserScript* extra = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, extra);
        webkit_user_script_unref(extra);
    }
    // The name must match the detail of the signal connected in connect_bridge, or requests would
    // never reach that handler. The null world name selects the page's default script world, where
    // the scripts above also run.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvel", nullptr);

    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    const char* devtools = std::getenv("QUORVEL_WEBVIEW_DEVTOOLS");
    // Only the exact value "1" turns the tools on by default; "true" or an unset variable leaves
    // them off. A choice in the spec wins either way, so an explicit false beats the variable.
    const bool devtools_by_default = devtools && std::string_view(devtools) == "1";
    webkit_settings_set_enable_developer_extras(settings, spec.developer_tools.value_or(devtools_by_default));
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (composite_without_gl_) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    WebKitWebContext* context = context_;
    // A spec without an environment, or with one of another type, falls back to the shell's shared
    // context. The pointer is borrowed here; the view takes its own reference.
    if (const auto* environment = dynamic_cast<const GtkWebViewEnvironment*>(spec.environment.get())) {
        context = environment->context();
    }
    // Alert cues must sound without a user gesture (a warning arrives while
    // nobody touches the window); the policy can only be given at construction.
    g_autoptr(WebKitWebsitePolicies) policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "website-policies", policies, nullptr));
}

// Runs on the main thread. The three checks come before any GTK object is created, so a missing
// setup, an empty label or a duplicate label leaves nothing behind. The signal handlers rely on
// the first check: they use setup_ without testing it again.
Status GtkShell::open_window_now(const WindowSpec& spec) {
    if (!setup_) return fail("the shell is not built");
    if (spec.label.empty()) return fail("a window needs a label");
    if (windows_.contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");

    auto window = std::make_unique<Window>();
    window->label = spec.label;
    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    configure_gtk_window(window->window, spec);
    if (icon_) gtk_window_set_icon(gtk_window, icon_);

    // Made anew for each window, so a key from one window does not match another. It is stored in
    // the record as well as given to the page, since connect_bridge compares requests with the
    // stored copy.
    auto frame_key = new_frame_key();
    if (!frame_key) return fail("cannot open window `" + spec.label + "`: " + frame_key.error());
    window->frame_key = std::move(*frame_key);
    window->view = create_web_view(spec, window->frame_key);
    window->content = webkit_web_view_get_user_content_manager(window->view);
    // The view paints its own background, so the RGBA visual set on the window is not enough: this
    // alpha of 0 is needed as well for the desktop to show through.
    if (spec.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

    // Freed with the GTK window; handlers that fire later find no window by the label.
    auto* signals = std::make_unique<SignalContext>(SignalContext{this, spec.label}).release();
    // Ownership passes to the GTK window, whose data destructor deletes the context. The record
    // and the handlers keep plain pointers and must not free it.
    g_object_set_data_full(G_OBJECT(window->window), "quorvel-signals", signals,
                           [](gpointer data) { std::unique_ptr<SignalContext>(static_cast<SignalContext*>(data)); });
    window->signals = signals;

    connect_bridge(*window);
    connect_window_signals(*window);
    connect_view_signals(*window);

    // Either source can maximise: with false in the spec and a saved state of true the window
    // opens maximised. A label with no saved state counts as false, and an excluded label follows
    // the spec alone.
    bool maximize = spec.maximized;
    if (setup_->window_state && !setup_->restore_excluded.contains(spec.label)) {
        maximize = maximize || setup_->window_state->maximized(spec.label).value_or(false);
    }
    if (maximize) gtk_window_maximize(gtk_window);

    // Taken before the move, which leaves `window` empty; the map entry owns the record from here
    // on.
    Window* raw = window.get();
    windows_[spec.label] = std::move(window);
    {
        // labels_ mirrors the keys of windows_ for other threads, which may not touch the map
        // itself. Code that adds or removes a window has to keep both in step.
        std::lock_guard lock(labels_mutex_);
        labels_.insert(spec.label);
    }
    // Loading starts only after the record is in windows_, because the bridge handler looks the
    // window up by label and answers a request for an unknown one with an error.
    webkit_web_view_load_uri(raw->view, page_url(spec.page).c_str());
    // The view is shown even if the window stays hidden, so showing the GTK window later is enough
    // to reveal the page, which loads in the meantime.
    gtk_widget_show(GTK_WIDGET(raw->view));
    if (spec.visible) {
        gtk_widget_show(raw->window);
        if (spec.focused) gtk_window_present(gtk_window);
    }
    return {};
}

// The page's bridge: requests carrying the frame key reach the command handler.
void GtkShell::connect_bridge(Window& opened) {
    // The handlers are captureless lambdas turned into C function pointers by the unary plus, so
    // whatever they need must come through this data pointer.
    SignalContext* signals = opened.signals;
    g_signal_connect(opened.content, "script-message-with-reply-received::quorvel",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         auto* context = static_cast<SignalContext*>(data);
                         Window* target = context->shell->find_window(context->label);
                         // Holds references to the reply and its script context until the last
                         // copy of the callback is gone, so the answer may come long after this
                         // handler returns. It is shared because std::function needs a callable
                         // that can be copied.
                         auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
                         if (!target || !jsc_value_is_string(value)) {
                             pending->answer(bridge_answer(false, "invalid bridge request"));
                             return TRUE;
                         }
                         char* text = jsc_value_to_string(value);
                         std::string message = text ? text : "";
                         g_free(text);
                         // Compares with the key in the window's record, and only what remains of
                         // the message goes on to the command handler. A message that does not
                         // pass is answered at once, so the page's promise does not stay pending.
                         auto request = strip_frame_key(message, target->frame_key);
                         if (!request) {
                             pending->answer(bridge_answer(false, "not allowed"));
                             return TRUE;
                         }
                         context->shell->handle_bridge_message(
                             target->view, context->label, std::string(*request), [pending](std::string answer) {
                                 // The answer may be produced on another thread, while the reply
                                 // and the script value belong to the main thread, hence the hop
                                 // through the main loop. The captured pointer keeps the reply
                                 // alive until that task has run.
                                 post_to_main([pending, answer = std::move(answer)] { pending->answer(answer); });
                             });
                         // TRUE tells WebKit that the reply is handled here, now or later.
                         return TRUE;
                     }),
                     signals);
}

// Closing, destruction, maximising, moves and resizes of the GTK window.
void GtkShell::connect_window_signals(Window& opened) {
    SignalContext* signals = opened.signals;
    g_signal_connect(opened.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* context = static_cast<SignalContext*>(data);
                         // TRUE stops GTK's default handling, which would destroy the window;
                         // FALSE lets the close go ahead and leads to the "destroy" handler below.
                         return context->shell->close_requested(context->label) ? TRUE : FALSE;
                     }),
                     signals);
    g_signal_connect(opened.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* context = static_cast<SignalContext*>(data);
                         context->shell->window_destroyed(context->label);
                     }),
                     signals);
    g_signal_connect(opened.window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         // This event also reports other changes, such as focus, so the mask is
                         // tested first: the new state alone would report a maximised window again
                         // each time it gained or lost focus.
                         if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
                             auto* context = static_cast<SignalContext*>(data);
                             context->shell->window_state_changed(
                                 context->label, (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
                         }
                         return FALSE;
                     }),
                     signals);
    g_signal_connect(opened.window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                         auto* context = static_cast<SignalContext*>(data);
                         Window* target = context->shell->find_window(context->label);
                         if (!target) return FALSE;
                         // Any configure event settles the pending request, even one with an
                         // unchanged size, since the event carries the size the window really has.
                         target->requested_size.reset();
                         // Configure events arrive for moves and resizes alike, so each part is
                         // compared with the last known value and only real changes reach the
                         // page. Going from 800 by 600 at 10,10 to 800 by 600 at 50,10 sends
                         // "moved" alone. The record starts at zeros, so the first real size
                         // counts as a change.
                         if (event->width != target->width || event->height != target->height) {
                             target->width = event->width;
                             target->height = event->height;
                             context->shell->evaluate(
                                 context->label,
                                 window_event_script("resized", {{"width", event->width}, {"height", event->height}}));
                         }
                         if (event->x != target->x || event->y != target->y) {
                             target->x = event->x;
                             target->y = event->y;
                             context->shell->evaluate(context->label,
                                                      window_event_script("moved", {{"x", event->x}, {"y", event->y}}));
                         }
                         // FALSE lets GTK's own configure handling run, which it needs to lay out
                         // the window at the new size.
                         return FALSE;
                     }),
                     signals);
}

// The web view: navigation and new-window policy, permissions, notifications and
// a web process that ended.
void GtkShell::connect_view_signals(Window& opened) {
    SignalContext* signals = opened.signals;
    g_signal_connect(opened.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // Acts at the start of a load, reloads included, before the new
                         // document's scripts run. Doing this at the end would also affect what
                         // the new page had registered while loading.
                         if (event != WEBKIT_LOAD_STARTED) return;
                         auto* context = static_cast<SignalContext*>(data);
                         context->shell->events_.forget_window(context->label);
                     }),
                     signals);
    g_signal_connect(opened.view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                         // Requests for a new window, such as a link with a blank target, are
                         // dropped, so windows come only from the shell.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         // Other decisions, such as those about responses, are left to WebKit's
                         // default.
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(navigation);
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         // Pages stay on the application's own origin; frames may show local files and blobs.
                         if (has_prefix(uri, std::string(kPageOrigin) + "/") || has_prefix(uri, kAssetUrlPrefix) ||
                             has_prefix(uri, "about:") || has_prefix(uri, "blob:") || has_prefix(uri, "data:")) {
                             return FALSE;
                         }
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(opened.view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                         auto* context = static_cast<SignalContext*>(data);
                         // Other kinds of request are denied without consulting the permissions. A
                         // notification request is granted only if this window's label holds the
                         // operation.
                         bool allowed = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) &&
                                        context->shell->setup_->permissions->allows_operation(
                                            "notification:request-permission", context->label);
                         if (allowed) {
                             webkit_permission_request_allow(request);
                         } else {
                             webkit_permission_request_deny(request);
                         }
                         return TRUE;
                     }),
                     signals);
    g_signal_connect(
        opened.view, "show-notification",
        G_CALLBACK(+[](WebKitWebView*, WebKitNotification* notification, gpointer data) -> gboolean {
            auto* context = static_cast<SignalContext*>(data);
            const auto& setup = *context->shell->setup_;
            // Permission is checked again for each notification, under a different operation from
            // the one for asking, so a page that was allowed to ask may still be unable to show
            // anything.
            if (setup.notifier && setup.permissions->allows_operation("notification:notify", context->label)) {
                const char* title = webkit_notification_get_title(notification);
                const char* body = webkit_notification_get_body(notification);
                (void)setup.notifier->show({title ? title : "", body ? body : ""});
            }
            // Returned even when nothing was shown, because FALSE would let WebKit display the
            // notification itself.
            return TRUE;
        }),
        signals);
    g_signal_connect(opened.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* context = static_cast<SignalContext*>(data);
                         Window* window = context->shell->find_window(context->label);
                         // Each window has its own budget, so a page that keeps ending its process
                         // stops being reloaded without using up the allowance of other windows.
                         // Without a limit, a page that fails on load would reload forever.
                         if (!window || !window->reloads.allow(ReloadBudget::Clock::now())) {
                             kOpeningLog.line("the web process of window " + context->label +
                                              " ended again; not reloading");
                             return;
                         }
                         kOpeningLog.line("the web process of window " + context->label + " ended; reloading");
                         webkit_web_view_reload(view);
                     }),
                     signals);
}

}  // namespace quorvel::shell
