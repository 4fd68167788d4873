// Scene packages: the header checks, the case-insensitive look-up, the choice
// of the picture (largest visible image, then the other textures by size) and
// the animated effects with their masks and numbers.

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "desktop/wallpaper_files.hpp"
#include "desktop/wallpaper_scene.hpp"
#include "support/base64.hpp"
#include "support/image_decode.hpp"
#include "wallpaper_fixtures.hpp"
#include "support/utf8.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using test::Bytes;
using test::PackageEntry;

// The grey value of the scene's picture (the textures here are uniform greys).
int picture_grey(const std::optional<desktop::ScenePicture>& scene) {
    // A missing scene and a PNG that does not decode get different negative numbers, so a failed
    // comparison with a grey from 0 to 255 shows which step went wrong.
    if (!scene) return -1;
    auto image = image::decode_png_rgba(scene->png, {16384, 16384});
    if (!image) return -2;
    return image->pixels[0];
}

PackageEntry json_entry(std::string name, const json& value) { return {std::move(name), test::bytes_of(value.dump())}; }

// An image object whose chain ends in the texture "materials/<texture>.tex".
std::vector<PackageEntry> image_chain(const std::string& id, const std::string& texture) {
    // The model names a material file, and the first pass of that material names the texture. With
    // "a" for both arguments, models/a.json leads to materials/a.json and from there to
    // materials/a.tex, which the caller has to add itself.
    return {json_entry("models/" + id + ".json", {{"material", "materials/" + id + ".json"}}),
            json_entry("materials/" + id + ".json", {{"passes", {{{"textures", {texture}}}}}})};
}

json image_object(const std::string& id, json size, json extra = json::object()) {
    json object = {{"image", "models/" + id + ".json"}, {"size", std::move(size)}};
    object.update(extra);
    return object;
}

std::optional<desktop::ScenePicture> render(const std::vector<PackageEntry>& entries) {
    Bytes package = test::make_package(entries);
    return desktop::render_scene(package);
}

TEST(WallpaperScenePackage, HeaderChecks) {
    const std::vector<PackageEntry> one = {{"scene.json", test::bytes_of("{}")}};
    // The header of this package takes 38 bytes: 4 for the version length, 8 for the version, 4
    // for the entry count, then 4 + 10 + 8 for the one entry. The cuts further down are placed by
    // these numbers.
    Bytes good = test::make_package(one);
    auto package = desktop::ScenePackage::read(good);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->entries().size(), 1u);

    EXPECT_FALSE(desktop::ScenePackage::read(test::make_package(one, "PKG")));
    EXPECT_FALSE(desktop::ScenePackage::read(test::make_package(one, "XKGV0001")));
    EXPECT_FALSE(desktop::ScenePackage::read(test::make_package({})));
    std::vector<PackageEntry> too_many(16385, PackageEntry{"a", {}});
    EXPECT_FALSE(desktop::ScenePackage::read(test::make_package(too_many)));
    // 16385 entries were one too many; dropping one tests the limit from its other side, where
    // 16384 must still be read.
    too_many.pop_back();
    EXPECT_TRUE(desktop::ScenePackage::read(test::make_package(too_many)));
    EXPECT_FALSE(desktop::ScenePackage::read(test::make_package({{std::string("bad\xff", 4), {}}})));
    EXPECT_FALSE(desktop::ScenePackage::read(test::make_package(one, std::string_view("PKGV\xc3", 5))));
    // Cut inside the entry headers, or before the entry count.
    EXPECT_FALSE(desktop::ScenePackage::read(Bytes(good.begin(), good.begin() + 20)));
    // The entry count covers bytes 12 to 15, so 14 bytes stop in the middle of it. The cut at 20
    // above still has the length of the name but none of its letters, and the three bytes below do
    // not even hold the version length.
    EXPECT_FALSE(desktop::ScenePackage::read(Bytes(good.begin(), good.begin() + 14)));
    EXPECT_FALSE(desktop::ScenePackage::read(Bytes{1, 0, 0}));
    // A version length near 2^32 is refused without wrapping around.
    Bytes huge_version = {0xfc, 0xff, 0xff, 0xff, 'P', 'K', 'G', 'V'};
    // The little-endian length is 4294967292. Adding the 4 bytes of the length field itself gives
    // 2^32, which is 0 in 32-bit arithmetic and would look like an end inside the file.
    EXPECT_FALSE(desktop::ScenePackage::read(huge_version));
}

TEST(WallpaperScenePackage, LookUpIgnoresAsciiCaseTakesTheFirstAndDropsEntriesPastTheEnd) {
    Bytes bytes = test::make_package({{"Materials/A.tex", test::bytes_of("first")},
                                      {"materials/a.TEX", test::bytes_of("second")},
                                      {"past/end", test::bytes_of("xy")}});
    // Make the last entry's size run past the end of the file.
    const std::size_t size_field = 4 + 8 + 4 + (4 + 15 + 8) * 2 + 4 + 8 + 4;
    // The offset is 16 + 54 + 16 = 86: the fixed fields, two entries with 15-byte names, then the
    // last entry's name length, 8-byte name and data offset. The size is little-endian, so writing
    // its low byte turns 2 into 200, more than the whole file holds.
    bytes[size_field] = 200;
    auto package = desktop::ScenePackage::read(bytes);
    ASSERT_TRUE(package);
    auto found = package->find("MATERIALS/a.tex");
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(found->begin(), found->end()), "first");
    EXPECT_FALSE(package->find("past/end"));
    EXPECT_FALSE(package->find("materials/a.te"));
}

TEST(WallpaperScenePicture, TheLargestVisibleImageWinsEvenOverLargerTextures) {
    std::vector<PackageEntry> entries = {
        {"materials/hidden.tex", test::grey_texture(8, 8, 10)},
        {"materials/shown.tex", test::grey_texture(4, 4, 20)},
        {"materials/big.tex", test::grey_texture(16, 16, 30)},
        {"materials/masks/huge.tex", test::grey_texture(32, 32, 40)},
    };
    for (auto& entry : image_chain("hidden", "hidden")) entries.push_back(entry);
    // The texture name is upper-case here and already ends in .TEX; it must still lead to
    // materials/shown.tex, without a second extension.
    for (auto& entry : image_chain("shown", "SHOWN.TEX")) entries.push_back(entry);
    // The value false hides an image, while an object under "visible" leaves it shown. The text
    // "20" counts as a number, so the shown image has an area of 10 x 20 = 200.
    const json objects = {image_object("hidden", {5000, 5000}, {{"visible", false}}),
                          image_object("shown", {10, "20"}, {{"visible", {{"user", "x"}}}})};
    entries.push_back(json_entry("scene.json", {{"objects", objects}}));
    EXPECT_EQ(picture_grey(render(entries)), 20);

    // Without the visible image: the largest texture by its header, never a mask.
    entries.back() = json_entry("scene.json", {{"objects", {objects[0]}}});
    // The big texture has 16 x 16 = 256 pixels against 64 for the hidden one. The 32 x 32 texture
    // would win by size but lies under materials/masks.
    EXPECT_EQ(picture_grey(render(entries)), 30);
}

TEST(WallpaperScenePicture, EqualAreasGoToTheLaterObjectAndScaleMultiplies) {
    std::vector<PackageEntry> entries = {
        {"materials/a.tex", test::grey_texture(4, 4, 1)},
        {"materials/b.tex", test::grey_texture(4, 4, 2)},
        {"materials/c.tex", test::grey_texture(4, 4, 3)},
    };
    for (const char* id : {"a", "b", "c"})
        for (auto& entry : image_chain(id, id)) entries.push_back(entry);
    // a: 10 x 10 = 100; b: 5 x 4 scaled 5 x 1 = 100; c: -2 x 10 scaled 2 = 40 (absolute).
    json objects = {image_object("a", {10, 10}), image_object("b", {5, 4}, {{"scale", {5, "1"}}}),
                    image_object("c", {-2, 10}, {{"scale", {2}}})};
    entries.push_back(json_entry("scene.json", {{"objects", objects}}));
    EXPECT_EQ(picture_grey(render(entries)), 2);

    // "size" as a text, or with "inf" in it, gives no candidate; c is then the largest.
    objects[0]["size"] = "10 10";
    objects[1]["size"] = {"inf", 4};
    entries.back() = json_entry("scene.json", {{"objects", objects}});
    EXPECT_EQ(picture_grey(render(entries)), 3);
}

TEST(WallpaperScenePicture, AMainTextureThatDoesNotRenderFallsToTheNextCandidate) {
    std::vector<PackageEntry> entries = {
        {"materials/broken.tex", test::bytes_of("TEXV but nothing else")},
        {"materials/small.tex", test::grey_texture(4, 4, 7)},
        {"materials/particle/big.tex", test::grey_texture(16, 16, 8)},
    };
    for (auto& entry : image_chain("broken", "broken")) entries.push_back(entry);
    entries.push_back(json_entry("scene.json", {{"objects", {image_object("broken", {100, 100})}}}));
    // The object's own texture is tried first and fails, then the remaining textures are tried by
    // size. The 16 x 16 one lies under materials/particle and is left out.
    EXPECT_EQ(picture_grey(render(entries)), 7);

    // Nothing renders: no scene.
    EXPECT_FALSE(render({{"materials/broken.tex", test::bytes_of("x")}, {"scene.json", test::bytes_of("{")}}));
    // No scene.json at all: the largest texture, and no effects.
    auto plain = render({{"materials/small.tex", test::grey_texture(4, 4, 7)},
                         {"materials/large.tex", test::grey_texture(8, 8, 9)}});
    EXPECT_EQ(picture_grey(plain), 9);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->effects.empty());
}

json effect(const std::string& file, const std::string& mask, json constants = nullptr) {
    json pass = {{"textures", {nullptr, mask}}};
    if (!constants.is_null()) pass["constantshadervalues"] = std::move(constants);
    return {{"file", file}, {"passes", {pass}}};
}

TEST(WallpaperSceneEffects, KindsNumbersMasksAndTheLimitOfSix) {
    std::vector<PackageEntry> entries = {
        {"materials/main.tex", test::grey_texture(8, 8, 50)},
        {"materials/masks/m.tex", test::grey_texture(4, 4, 128)},
    };
    // Neither object names an image, so the picture comes from the largest texture. Three of these
    // six entries become effects: the first, the foliagesway one and the shake with the mask
    // masks/m. The entry spelled WaterWaves adds none, and neither does a missing mask or a pass
    // with a single texture.
    json first = {{"effects",
                   {effect("effects/waterwaves/effect.json", "masks/m",
                           {{"speed", 2.5}, {"strength", 0.2}, {"direction", "1"}, {"scale", 7}}),
                    effect("effects/WaterWaves/effect.json", "masks/m"),
                    effect("effects/foliagesway/effect.json", "masks/m", {{"speed", 3}, {"scrolldirection", 90}}),
                    effect("effects/shake/effect.json", "masks/missing"),
                    effect("effects/shake/effect.json", "masks/m", "not an object"),
                    {{"file", "effects/shake"}, {"passes", {{{"textures", {"only one"}}}}}}}}};
    // Effects are collected from a hidden object too. This one offers four usable entries, but the
    // first object already gave three, so the last waterwaves falls to the limit of six.
    json second = {{"visible", false},
                   {"effects",
                    {effect("effects/foliagesway/x", "masks/m", {{"speeduv", 0.5}}), effect("shake", "masks/m"),
                     effect("waterwaves", "masks/m"), effect("waterwaves", "masks/m")}}};
    entries.push_back(json_entry("scene.json", {{"objects", {first, "not an object", second}}}));
    auto scene = render(entries);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->effects.size(), 6u);
    std::vector<std::string> kinds;
    for (const auto& e : scene->effects) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"waterwaves", "foliagesway", "shake", "foliagesway", "shake",
                                               "waterwaves"}));

    nlohmann::ordered_json written = scene->effects[0];
    const std::string mask = written["mask"].get<std::string>();
    written["mask"] = "…";
    // The direction was given as the text "1" and comes out as 0.0, because effect constants must
    // be JSON numbers, unlike sizes and scales. The integer 7 becomes 7.0 since the field is a
    // double.
    EXPECT_EQ(written.dump(),
              R"({"kind":"waterwaves","mask":"…","speed":2.5,"strength":0.2,"direction":0.0,"scale":7.0})");
    desktop::WallpaperSceneEffect infinite{"shake", "m", std::numeric_limits<double>::infinity(), -0.0,
                                           std::numeric_limits<double>::quiet_NaN(), 1e300};
    EXPECT_EQ(nlohmann::ordered_json(infinite).dump(),
              R"({"kind":"shake","mask":"m","speed":null,"strength":-0.0,"direction":null,"scale":1e+300})");
    ASSERT_TRUE(mask.starts_with("data:image/png;base64,"));
    auto mask_png = base64_decode_standard(mask.substr(22));
    ASSERT_TRUE(mask_png);
    auto mask_image = image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(mask_png->data()),
                                                       mask_png->size()),
                                             {64, 64});
    ASSERT_TRUE(mask_image);
    EXPECT_EQ(mask_image->pixels[0], 128);

    // foliagesway reads "speeduv" and "scrolldirection": "speed" 3 is not its speed.
    EXPECT_EQ(scene->effects[1].speed, 1);
    EXPECT_EQ(scene->effects[1].direction, 90);
    EXPECT_EQ(scene->effects[1].strength, 0.05);
    EXPECT_EQ(scene->effects[1].scale, 20);
    // Constants that are not an object: all defaults.
    EXPECT_EQ(scene->effects[2].speed, 1);
    EXPECT_EQ(scene->effects[3].speed, 0.5);
}

TEST(WallpaperSceneEffects, RenderAttemptsAreBudgetedPerScene) {
    // 64 broken textures larger than the good one: the good one is never reached.
    std::vector<PackageEntry> entries;
    // Cutting the last byte keeps the header with its 64 x 64 size, so the texture still ranks
    // ahead of the good one and fails only when it is rendered.
    Bytes broken = test::grey_texture(64, 64, 1);
    broken.resize(broken.size() - 1);
    for (std::size_t i = 0; i < desktop::kMaxPictureAttempts; ++i)
        entries.push_back({"materials/broken" + std::to_string(i) + ".tex", broken});
    entries.push_back({"materials/good.tex", test::grey_texture(4, 4, 5)});
    EXPECT_FALSE(render(entries));
    // With 63 broken textures left, the good one is the 64th and last attempt.
    entries.erase(entries.begin());
    EXPECT_EQ(picture_grey(render(entries)), 5);

    // 64 effects with broken masks use up the mask attempts.
    json effects = json::array();
    // The erase above removed broken0, so broken1 is still in the package. Asking for the same
    // broken mask again counts as a new attempt, which puts the good mask one place too late.
    for (std::size_t i = 0; i < desktop::kMaxMaskAttempts; ++i) effects.push_back(effect("shake", "broken1"));
    effects.push_back(effect("shake", "good"));
    entries.push_back(json_entry("scene.json", {{"objects", {{{"effects", effects}}}}}));
    auto scene = render(entries);
    ASSERT_TRUE(scene);
    EXPECT_TRUE(scene->effects.empty());
}

TEST(WallpaperSceneNumbers, NumericTextMustBeWhollyADecimalNumber) {
    struct Case {
        json value;
        std::optional<double> number;
    };
    // Signs, exponents and a leading or trailing point are accepted; blanks, hexadecimal and the
    // words for infinity and NaN are not. C's strtod would take " 1", "0x10" and "inf", so it
    // could not replace the parser by itself.
    const std::vector<Case> cases = {
        {12, 12.0},   {-0.5, -0.5}, {"12", 12.0}, {"-0.5", -0.5}, {".5", 0.5},          {"5.", 5.0},
        {"+1e3", 1000.0}, {"1E-2", 0.01}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"infinity", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
        {"1e", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt}, {json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::json_number_or_numeric_text(c.value), c.number) << c.value.dump();
    EXPECT_EQ(desktop::json_number("1"), std::nullopt);
}

TEST(WallpaperSceneNumbers, OutsideJsonIsBoundedInNesting) {
    EXPECT_TRUE(desktop::parse_outside_json(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(desktop::parse_outside_json(std::string(129, '[') + std::string(129, ']')));
    EXPECT_TRUE(desktop::parse_outside_json(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"));
    EXPECT_FALSE(desktop::parse_outside_json("{\"a\":\"\xff\"}"));
    // Each broken piece becomes one U+FFFD: the lone 0xff gives one, and the cut three-byte
    // sequence e4 b8 gives one rather than two. The literals are split because b is a hexadecimal
    // digit and would join the escape before it.
    EXPECT_EQ(utf8_lossy("a\xff" "b\xe4\xb8"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorvel
