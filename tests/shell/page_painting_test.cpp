#include "shell/page_painting.hpp"

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

TEST(PagePainting, CpuPaintsWhereGlWouldBeSoftwareUnlessTheUserChose) {
    struct Case {
        PaintingInputs inputs;
        bool cpu;
    };
    const Case cases[] = {
        {{nullptr, nullptr, true}, false},   // a GPU: WebKit's default
        {{nullptr, nullptr, false}, true},   // no render node: GL would be software
        {{nullptr, "1", true}, true},        // software GL asked for
        {{nullptr, "true", true}, true},
        {{nullptr, "0", true}, false},
        {{nullptr, "", true}, false},
        {{"0", nullptr, false}, false},      // the user's own choice stands
        {{"1", "1", false}, false},          // ... and is already in the environment
    };
    for (const auto& [inputs, cpu] : cases) {
        EXPECT_EQ(paint_pages_on_cpu(inputs), cpu)
            << (inputs.user_choice ? inputs.user_choice : "-") << " " << (inputs.software_gl ? inputs.software_gl : "-")
            << " " << inputs.render_node;
    }
}

TEST(PagePainting, WindowsAreDrawnAndPagesCompositedWithoutGlWhereGlWouldBeSoftwareWhateverWebKitWasTold) {
    struct Case {
        PaintingInputs inputs;
        bool without_gl;
    };
    const Case cases[] = {
        {{nullptr, nullptr, true}, false},  // a GPU: GTK's default
        {{nullptr, nullptr, false}, true},  // no render node
        {{nullptr, "1", true}, true},       // software GL asked for
        {{nullptr, "0", true}, false},
        {{"0", nullptr, false}, true},      // the user's WebKit choice says nothing about GTK's drawing
        {{"1", nullptr, true}, false},
    };
    for (const auto& [inputs, without_gl] : cases) {
        EXPECT_EQ(draw_windows_without_gl(inputs), without_gl)
            << (inputs.user_choice ? inputs.user_choice : "-") << " " << (inputs.software_gl ? inputs.software_gl : "-")
            << " " << inputs.render_node;
        EXPECT_EQ(composite_pages_without_gl(inputs), without_gl)
            << (inputs.user_choice ? inputs.user_choice : "-") << " " << (inputs.software_gl ? inputs.software_gl : "-")
            << " " << inputs.render_node;
    }
}

TEST(PagePainting, TheWebContextFindsNoGlDriverOnlyWherePagesCompositeWithoutGlAndTheUserChoseNoDriverList) {
    struct Case {
        bool composite_without_gl;
        const char* user_vendor_list;
        bool hidden;
    };
    const Case cases[] = {
        {true, nullptr, true},                                            // software GL: this process needs none
        {false, nullptr, false},                                          // a GPU: WebKit's default
        {true, "/usr/share/glvnd/egl_vendor.d/50_mesa.json", false},      // the user's own list stands
        {true, "", false},
        {false, "/usr/share/glvnd/egl_vendor.d/50_mesa.json", false},
    };
    for (const auto& [composite_without_gl, user_vendor_list, hidden] : cases) {
        EXPECT_EQ(hide_gl_from_web_context(composite_without_gl, user_vendor_list), hidden)
            << composite_without_gl << " " << (user_vendor_list ? user_vendor_list : "-");
    }
}

}  // namespace
}  // namespace quorvel::shell
