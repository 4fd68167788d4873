/*
 * Asks the desktop's file manager over D-Bus to show a file, and opens the file's folder when that
 * fails. show_items makes one blocking call on the session bus; reveal tries it first and joins
 * both error texts if neither way works. GLib's results are released by hand, its errors through
 * ErrorHandle.
 */
#include "platform/file_revealer.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/opener.hpp"
#include "platform/process_spawner.hpp"

namespace quorvel::platform {
namespace {

// A file manager answers ShowItems at once; a hung one must not hold the caller.
constexpr int kShowItemsTimeoutMs = 5000;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, GErrorFree>;

Status show_items(const std::filesystem::path& file) {
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    // Takes ownership of the error; raw_error stays null after a success and can be passed to the
    // next call, as GLib requires.
    ErrorHandle error(raw_error);
    if (!bus) return fail(error ? error->message : "no session bus");

    char* uri = g_filename_to_uri(file.c_str(), nullptr, &raw_error);
    error.reset(raw_error);
    if (!uri) {
        g_object_unref(bus);
        return fail(error ? error->message : "the path cannot be written as a URI");
    }
    // ShowItems takes a list of URIs; the null pointer marks its end for the ^as format.
    const char* uris[] = {uri, nullptr};
    GVariant* answer =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw_error);
    error.reset(raw_error);
    g_free(uri);
    g_object_unref(bus);
    // The answer carries no value of use here; its presence alone means success.
    if (!answer) return fail(error ? error->message : "the file manager did not answer");
    g_variant_unref(answer);
    return {};
}

class DesktopFileRevealer final : public FileRevealer {
public:
    Status reveal(const std::filesystem::path& file) override {
        auto shown = show_items(file);
        if (shown) return shown;
        // Without a file manager service the folder itself is opened.
        Opener opener(process_spawner());
        auto opened = opener.open_path(file.parent_path());
        if (opened) return opened;
        return fail(shown.error() + "; " + opened.error());
    }
};

}  // namespace

FileRevealer& file_revealer() {
    static DesktopFileRevealer revealer;
    return revealer;
}

}  // namespace quorvel::platform
