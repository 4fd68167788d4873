/*
 * Finds out whether GL is software on this machine and passes the outcome on through environment
 * variables. The predicates work on their arguments alone; choose_page_painting collects the
 * inputs, asks the predicates and sets the variables.
 */
#include "shell/page_painting.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorvel::shell {
namespace {

constexpr const char* kWebkitCpuSwitch = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kGlVendorList = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Unset, empty, "0" and "false" are off; other text is on, even "FALSE" or "no".
bool switched_on(const char* value) {
    if (!value) return false;
    const std::string_view text(value);
    return !text.empty() && text != "0" && text != "false";
}

// A missing or unreadable folder sets the error code instead of throwing, and counts as no render
// node.
bool has_render_node() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

bool gl_is_software(const PaintingInputs& inputs) { return switched_on(inputs.software_gl) || !inputs.render_node; }

}  // namespace

bool paint_pages_on_cpu(const PaintingInputs& inputs) {
    // Any value the user set, even "0", gives false here, which means leave the switch alone
    // rather than paint on the GPU.
    if (inputs.user_choice) return false;
    return gl_is_software(inputs);
}

bool draw_windows_without_gl(const PaintingInputs& inputs) { return gl_is_software(inputs); }

bool composite_pages_without_gl(const PaintingInputs& inputs) { return gl_is_software(inputs); }

bool hide_gl_from_web_context(bool composite_without_gl, const char* user_vendor_list) {
    return composite_without_gl && !user_vendor_list;
}

PagePainting choose_page_painting() {
    const PaintingInputs inputs{std::getenv(kWebkitCpuSwitch), std::getenv("LIBGL_ALWAYS_SOFTWARE"), has_render_node()};
    if (paint_pages_on_cpu(inputs)) setenv(kWebkitCpuSwitch, "1", 0);
    // The final 0 tells setenv to keep a value that is already there.
    if (draw_windows_without_gl(inputs)) setenv("GDK_GL", "disable", 0);
    PagePainting chosen;
    chosen.composite_without_gl = composite_pages_without_gl(inputs);
    chosen.gl_hidden = hide_gl_from_web_context(chosen.composite_without_gl, std::getenv(kGlVendorList));
    // A list naming no driver file: libglvnd finds no EGL vendor, and keeps that
    // answer for the life of this process.
    if (chosen.gl_hidden) setenv(kGlVendorList, "/dev/null", 1);
    return chosen;
}

// Removes the variable whoever set it, so call this only when gl_hidden came back true.
void show_gl_drivers() {
    // Removing a variable moves no memory, unlike adding one: threads reading the
    // environment meanwhile are safe.
    unsetenv(kGlVendorList);
}

}  // namespace quorvel::shell
