// Textures written by a separate Python script from the format description,
// rendered here, and the pictures decoded and checked by Pillow.

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/wallpaper_render.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(WallpaperTexturesFromPython, RenderToThePicturesPillowExpects) {
    // Probes for Pillow with the same interpreter path that runs the script below, so a machine
    // without it skips instead of failing.
    if (std::system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-pil is not installed";
    test::TempDir dir;
    const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/desktop/wallpaper_textures.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' make '" + dir.path().string() + "'").c_str()), 0);

    int textures = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // The pictures are written into the folder being walked, so anything but a .tex is passed
        // over.
        if (entry.path().extension() != ".tex") continue;
        ++textures;
        const std::string bytes = test::read_file(entry.path());
        auto png = desktop::render_wallpaper_png(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        // A texture that gives no picture does not fail here. It only leaves no .png beside it,
        // and the verdict is left to the script's check step.
        if (png) {
            fs::path out = entry.path();
            // replace_extension changes the copy in place, so a.tex is read and a.png is written
            // next to it.
            test::write_file(out.replace_extension(".png"), std::string(png->begin(), png->end()));
        }
    }
    // Without this count a folder with no textures would run the loop zero times and go unnoticed
    // here.
    EXPECT_EQ(textures, 12);
    const fs::path report = dir.path() / "check.txt";
    const int checked = std::system(("/usr/bin/python3 '" + script + "' check '" + dir.path().string() + "' > '" +
                                     report.string() + "' 2>&1")
                                        .c_str());
    // The check's output and errors both went into the report, so a failure prints the script's
    // own words.
    EXPECT_EQ(checked, 0) << test::read_file(report);
}

}  // namespace
}  // namespace quorvel
