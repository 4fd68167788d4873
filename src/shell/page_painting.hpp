#pragma once

// How the web views paint their pages: on the GPU, or on the CPU where the
// machine's GL is a software rasteriser. Chosen once, before GTK and WebKit
// start (WebKit reads it from the environment its web processes inherit).

namespace quorvel::shell {

struct PaintingInputs {
    // WebKit's own switch, when the user set it ("1" paints on the CPU).
    const char* user_choice = nullptr;
    // Mesa's switch for a software GL ("1", "true").
    const char* software_gl = nullptr;
    // Whether the machine has a GPU render node (/dev/dri/renderD*).
    bool render_node = false;
};

// Whether pages should paint on the CPU. A user's own choice stands; otherwise
// the CPU paints wherever GL would be software: GPU painting through a software
// GL compiles its shaders the first time each kind of drawing appears, which
// delays the first frame of an early-warning card by a fifth of a second.
bool paint_pages_on_cpu(const PaintingInputs& inputs);

// Whether GTK should draw the windows without GL. Where GL is software (Mesa's
// rasteriser on an X server without a GPU, as under Xvfb), a window that GTK
// draws through GL once a web view hands it a frame never reaches the screen
// after the first such window: it stays black until resized. Drawn without GL,
// the frames are copied in by cairo and every window paints its first frame;
// the UI process also keeps the software rasteriser out of its memory. Only
// the UI process reads GTK's switch; the pages' own GL (WebGL) is the web
// process's and is not affected. A GDK_GL the user set stands.
bool draw_windows_without_gl(const PaintingInputs& inputs);

// Whether the web views composite their pages without GL (WebKit's
// hardware-acceleration policy "never"): where GL is software, compositing
// through it costs the web process Mesa's rasteriser and its code generator
// (some 40 MB) for no speed. The pages' WebGL keeps its own context.
bool composite_pages_without_gl(const PaintingInputs& inputs);

// Whether this process should create WebKit's web context with no GL driver
// to find. Where the pages composite without GL and GTK draws without it, this
// process has no use for GL; yet creating the web context opens an EGL
// display, which loads Mesa's software rasteriser and its code generator
// (LLVM: 43 MB mapped, 8 MB of it written by relocation) for nothing. The web
// processes keep their GL (the pages' WebGL): they start later, once the
// driver list is shown again. A driver list the user set (`user_vendor_list`,
// libglvnd's "__EGL_VENDOR_LIBRARY_FILENAMES") stands.
bool hide_gl_from_web_context(bool composite_without_gl, const char* user_vendor_list);

struct PagePainting {
    // The web views composite their pages without GL.
    bool composite_without_gl = false;
    // The GL drivers are hidden from this process until `show_gl_drivers`.
    bool gl_hidden = false;
};

// Reads the inputs from this process and, when the CPU should paint, sets
// WebKit's switch, and GTK's when the windows should be drawn without GL; hides
// the GL drivers when `hide_gl_from_web_context` says so. Call before GTK
// starts and before any thread starts.
PagePainting choose_page_painting();

// Shows the GL drivers hidden by `choose_page_painting` again: call once the
// web context exists and before its first web process starts.
void show_gl_drivers();

}  // namespace quorvel::shell
