// What a page asks of its own window through the bridge: minimise, maximise,
// show, hide, focus, close, drag, and the web view's zoom. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_shell_parts.hpp"

namespace quorvel::shell {

using nlohmann::json;

// Looks the window up first, so an unknown label fails for every operation. `value` is read only
// by `set_zoom`. `is_visible` answers a JSON boolean; the other operations answer JSON null once
// GTK has been asked.
Result<json> GtkShell::window_operation(const std::string& label, WindowOperation operation, const json& value) {
    Window* window = find_window(label);
    if (!window) return fail("window not found");
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    switch (operation) {
        case WindowOperation::minimize: gtk_window_iconify(gtk_window); break;
        case WindowOperation::unminimize: gtk_window_deiconify(gtk_window); break;
        case WindowOperation::toggle_maximize:
            // The direction comes from the state GTK holds now, so a window the user maximised
            // through the title bar is restored by the next toggle.
            if (gtk_window_is_maximized(gtk_window)) {
                gtk_window_unmaximize(gtk_window);
            } else {
                gtk_window_maximize(gtk_window);
            }
            break;
        case WindowOperation::show: gtk_widget_show(window->window); break;
        case WindowOperation::hide: gtk_widget_hide(window->window); break;
        // Presenting also shows a hidden window and restores a minimised one, so this does more
        // than move keyboard focus.
        case WindowOperation::set_focus: gtk_window_present(gtk_window); break;
        case WindowOperation::is_visible: return json(gtk_widget_get_visible(window->window) != FALSE);
        case WindowOperation::close:
            // As the close button: the window-event handler may keep the window open.
            gtk_window_close(gtk_window);
            break;
        case WindowOperation::start_dragging: {
            GdkDisplay* display = gtk_widget_get_display(window->window);
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return fail("no pointer to drag with");
            int x = 0, y = 0;
            // A move drag starts from root-window coordinates, which is what the device position
            // gives; the page sends none. Button 1 is the primary button, taken as the one held
            // down.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(gtk_window, 1, x, y, gtk_get_current_event_time());
            break;
        }
        case WindowOperation::set_zoom: {
            if (!value.is_number()) return fail("invalid zoom factor");
            double factor = value.get<double>();
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too. Both ends are allowed: 0.25 and 5.0 pass, 5.1 fails.
            if (!(factor >= 0.25 && factor <= 5.0)) return fail("invalid zoom factor");
            webkit_web_view_set_zoom_level(window->view, factor);
            break;
        }
    }
    return json(nullptr);
}

}  // namespace quorvel::shell
