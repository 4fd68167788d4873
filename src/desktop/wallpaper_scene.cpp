/*
 * Reads a scene package, picks the texture to show as the wallpaper, renders it to PNG and
 * collects the supported effects with their masks. ScenePackage::read checks the header table and
 * indexes the names; later steps fetch entries through find, which answers views into the caller's
 * bytes, so those bytes must outlive the package. render_scene sets the order: parse "scene.json",
 * rank the textures, render them until one succeeds, then build the effects. Without a usable
 * "scene.json" a picture can still result, but no effects. Fixed limits bound the entries, picture
 * attempts, mask attempts and effects.
 */
#include "desktop/wallpaper_scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "desktop/wallpaper_files.hpp"
#include "desktop/wallpaper_render.hpp"
#include "support/ascii_case.hpp"
#include "support/base64.hpp"
#include "support/text_length.hpp"

namespace quorvel::desktop {
namespace {

using nlohmann::json;

// Little-endian, unlike the PNG numbers. There is no bounds check: the caller must know that four
// bytes follow `at`.
std::uint32_t package_u32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
           (std::uint32_t{bytes[at + 3]} << 24);
}

std::string_view package_text(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t length) {
    return {reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::size_t>(length)};
}

bool ends_with_tex(std::string_view name) { return support::lower_ascii(name).ends_with(".tex"); }

std::string png_data_url(const std::vector<std::uint8_t>& png) {
    return "data:image/png;base64," +
           base64_encode_standard(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

std::optional<json> entry_json(const ScenePackage& package, std::string_view name) {
    auto data = package.find(name);
    if (!data) return std::nullopt;
    return parse_outside_json(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

// The entry named by the text `key` of `from`, parsed as a JSON object.
std::optional<json> linked_object(const ScenePackage& package, const json& from, const char* key) {
    // A missing entry, broken JSON or a value that is not an object all end the chain the same
    // way, with none.
    auto link = from.find(key);
    if (link == from.end() || !link->is_string()) return std::nullopt;
    auto linked = entry_json(package, link->get_ref<const std::string&>());
    if (!linked || !linked->is_object()) return std::nullopt;
    return linked;
}

// The first pass of a material or effect: "passes" as a non-empty array whose
// first element is an object.
const json* first_pass(const json& holder) {
    auto passes = holder.find("passes");
    if (passes == holder.end() || !passes->is_array() || passes->empty() || !(*passes)[0].is_object())
        return nullptr;
    // Points into `holder`, which must stay alive and unchanged while the pass is in use.
    return &(*passes)[0];
}

// An array of numbers or numeric texts; none when any element is something else.
std::optional<std::vector<double>> numeric_array(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<double> numbers;
    for (const auto& element : *found) {
        auto number = json_number_or_numeric_text(element);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

struct ImageCandidate {
    std::string texture_path;
    double area = 0;
};

// The chain image -> model -> material -> first pass -> first texture, and the
// object's area from "size" and "scale".
std::optional<ImageCandidate> image_candidate(const ScenePackage& package, const json& object) {
    if (!object.is_object()) return std::nullopt;
    // Only a literal false hides the object. A missing "visible", or one that is not a boolean,
    // counts as visible.
    auto visible = object.find("visible");
    if (visible != object.end() && visible->is_boolean() && !visible->get<bool>()) return std::nullopt;
    auto model = linked_object(package, object, "image");
    if (!model) return std::nullopt;
    auto material = linked_object(package, *model, "material");
    if (!material) return std::nullopt;
    const json* pass = first_pass(*material);
    if (!pass) return std::nullopt;
    auto textures = pass->find("textures");
    if (textures == pass->end() || !textures->is_array() || textures->empty() || !(*textures)[0].is_string())
        return std::nullopt;
    // An object without a readable "size" is dropped, while a missing or unreadable "scale" counts
    // as 1 on both axes.
    auto size = numeric_array(object, "size");
    if (!size) return std::nullopt;
    auto scale = numeric_array(object, "scale").value_or(std::vector<double>{});
    auto at = [](const std::vector<double>& values, std::size_t i, double missing) {
        return i < values.size() ? values[i] : missing;
    };
    // A size of [1920, 1080] with a scale of [2] gives 1920 x 2 x 1080 x 1 = 4147200. A size with
    // one element gives 0. The absolute value lets a negative scale count like a positive one.
    const double area = std::abs(at(*size, 0, 0) * at(scale, 0, 1) * (at(*size, 1, 0) * at(scale, 1, 1)));

    std::string name = (*textures)[0].get<std::string>();
    ImageCandidate candidate;
    // "bg" becomes "materials/bg.tex", while "bg.TEX" keeps its own ending.
    candidate.texture_path = "materials/" + name + (ends_with_tex(name) ? "" : ".tex");
    candidate.area = area;
    return candidate;
}

// IEEE total order of areas; every area is non-negative or a positive NaN, so
// the bit patterns order as unsigned integers.
bool area_at_least(double a, double b) { return std::bit_cast<std::uint64_t>(a) >= std::bit_cast<std::uint64_t>(b); }

std::optional<std::string> main_texture_path(const ScenePackage& package, const json& objects) {
    std::optional<ImageCandidate> best;
    for (const auto& object : objects) {
        auto candidate = image_candidate(package, object);
        // Between equal areas the later object wins.
        if (candidate && (!best || area_at_least(candidate->area, best->area))) best = std::move(candidate);
    }
    // None here does not rule out a picture: the textures are then ranked by area alone.
    if (!best) return std::nullopt;
    return best->texture_path;
}

// The texture's image width x height from its header, or 0.
std::uint64_t texture_pixel_area(std::span<const std::uint8_t> data) {
    if (data.size() < 4 || std::memcmp(data.data(), "TEXV", 4) != 0) return 0;
    // A header too short for a field gives 0, which ranks the texture behind those with a known
    // size but does not exclude it. The product of two 32-bit numbers fits in 64 bits.
    const std::uint64_t width = data.size() >= 38 ? package_u32(data, 34) : 0;
    const std::uint64_t height = data.size() >= 42 ? package_u32(data, 38) : 0;
    return width * height;
}

// The name is a view, so a candidate must not be used after the package is gone.
struct TextureCandidate {
    std::string_view name;
    bool main = false;
    std::uint64_t area = 0;
};

std::vector<TextureCandidate> texture_candidates(const ScenePackage& package,
                                                 const std::optional<std::string>& main_texture) {
    std::vector<TextureCandidate> candidates;
    for (const auto& entry : package.entries()) {
        const std::string lowered = support::lower_ascii(entry.name);
        // The slashes are part of the match: "materials/masks/a.tex" is left out, but
        // "masks/a.tex" is not.
        if (!lowered.ends_with(".tex") || lowered.find("/masks/") != std::string::npos ||
            lowered.find("/particle/") != std::string::npos)
            continue;
        TextureCandidate candidate{entry.name};
        candidate.main = main_texture && support::equals_ignoring_ascii_case(entry.name, *main_texture);
        // Looked up by name, so entries that share a name are all measured, and later rendered,
        // from the one find answers. An entry whose data lies outside the package keeps area 0.
        if (auto data = package.find(entry.name)) candidate.area = texture_pixel_area(*data);
        candidates.push_back(candidate);
    }
    // The main texture comes first even if others are larger, the rest follow by falling area, and
    // the stable sort keeps package order between equals.
    std::stable_sort(candidates.begin(), candidates.end(), [](const TextureCandidate& a, const TextureCandidate& b) {
        if (a.main != b.main) return a.main;
        return a.area > b.area;
    });
    return candidates;
}

std::optional<std::vector<std::uint8_t>> render_entry(const ScenePackage& package, std::string_view name) {
    auto data = package.find(name);
    if (!data) return std::nullopt;
    return render_wallpaper_png(*data);
}

// Case-sensitive search anywhere in the path, so "effects/shake/effect.json" gives "shake". If a
// path contains two of the names, the earlier test wins. The answers are literals, so the pointer
// stays valid.
const char* effect_kind(const std::string& file) {
    if (file.find("waterwaves") != std::string::npos) return "waterwaves";
    if (file.find("foliagesway") != std::string::npos) return "foliagesway";
    if (file.find("shake") != std::string::npos) return "shake";
    return nullptr;
}

double constant_value(const json* constants, const char* key, double fallback) {
    if (!constants) return fallback;
    auto found = constants->find(key);
    if (found == constants->end()) return fallback;
    // Only real JSON numbers count here; a text such as "2" gives the fallback, unlike in
    // numeric_array.
    return json_number(*found).value_or(fallback);
}

std::optional<WallpaperSceneEffect> scene_effect(const ScenePackage& package, const json& effect,
                                                 std::size_t& mask_attempts) {
    if (!effect.is_object()) return std::nullopt;
    auto file = effect.find("file");
    if (file == effect.end() || !file->is_string()) return std::nullopt;
    const char* kind = effect_kind(file->get_ref<const std::string&>());
    if (!kind) return std::nullopt;
    const json* pass = first_pass(effect);
    if (!pass) return std::nullopt;
    auto textures = pass->find("textures");
    // The mask is the second texture of the pass, hence at least two elements.
    if (textures == pass->end() || !textures->is_array() || textures->size() < 2 || !(*textures)[1].is_string())
        return std::nullopt;
    // Counted before rendering, so masks that fail use up the limit too. Otherwise a scene with
    // many broken effects could cause unlimited rendering work.
    if (mask_attempts >= kMaxMaskAttempts) return std::nullopt;
    ++mask_attempts;
    auto mask = render_entry(package, "materials/" + (*textures)[1].get<std::string>() + ".tex");
    if (!mask) return std::nullopt;

    auto constants_found = pass->find("constantshadervalues");
    const json* constants =
        constants_found != pass->end() && constants_found->is_object() ? &*constants_found : nullptr;
    const bool foliage = std::string_view(kind) == "foliagesway";
    WallpaperSceneEffect result;
    result.kind = kind;
    result.mask = png_data_url(*mask);
    // A "foliagesway" effect reads its speed and direction from other keys than the two other
    // kinds; the last argument is used when the key is missing or not a number.
    result.speed = constant_value(constants, foliage ? "speeduv" : "speed", 1);
    result.strength = constant_value(constants, "strength", 0.05);
    result.direction = constant_value(constants, foliage ? "scrolldirection" : "direction", 0);
    result.scale = constant_value(constants, "scale", 20);
    return result;
}

std::vector<WallpaperSceneEffect> scene_effects(const ScenePackage& package, const json& objects) {
    std::vector<WallpaperSceneEffect> effects;
    // One counter for the whole scene, shared by all objects, not one for each.
    std::size_t mask_attempts = 0;
    for (const auto& object : objects) {
        if (!object.is_object()) continue;
        auto list = object.find("effects");
        if (list == object.end() || !list->is_array()) continue;
        for (const auto& effect : *list) {
            if (effects.size() >= kMaxSceneEffects) return effects;
            if (auto made = scene_effect(package, effect, mask_attempts)) effects.push_back(std::move(*made));
        }
    }
    return effects;
}

}  // namespace

std::optional<ScenePackage> ScenePackage::read(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    if (size <= 3) return std::nullopt;
    // The file starts with the length of the version text, the text itself and the entry count.
    // For "PKGV0001" the length is 8, so the count is at byte 12 and the first header at 16. The
    // lengths are widened to 64 bits so that the sums in the tests cannot wrap.
    const std::uint64_t version_length = package_u32(bytes, 0);
    if (version_length + 4 > size) return std::nullopt;
    std::string_view version = package_text(bytes, 4, version_length);
    if (!is_valid_utf8(version) || version.size() < 4 || !version.starts_with("PKGV")) return std::nullopt;
    if (version_length + 8 > size) return std::nullopt;
    const std::uint32_t count = package_u32(bytes, 4 + version_length);
    // Checked before the reserve below, so a false count cannot ask for a huge allocation.
    if (count < 1 || count > kMaxPackageEntries) return std::nullopt;

    ScenePackage package;
    package.bytes_ = bytes;
    // Holds the headers until the table is read through, because offsets count from the data area,
    // whose start is known only then. If that area starts at byte 100, an offset of 20 means byte
    // 120.
    struct Header {
        std::string_view name;
        std::uint64_t offset, size;
    };
    std::vector<Header> headers;
    headers.reserve(count);
    std::uint64_t at = 8 + version_length;
    for (std::uint32_t i = 0; i < count; ++i) {
        // `at` never exceeds `size`: each step forward is tested first. The subtractions therefore
        // cannot wrap, and a table cut short makes the whole read fail.
        if (size - at < 4) return std::nullopt;
        const std::uint64_t name_length = package_u32(bytes, at);
        at += 4;
        if (size - at < name_length) return std::nullopt;
        std::string_view name = package_text(bytes, at, name_length);
        at += name_length;
        if (size - at < 8 || !is_valid_utf8(name)) return std::nullopt;
        headers.push_back({name, package_u32(bytes, at), package_u32(bytes, at + 4)});
        at += 8;
    }
    // The data area begins right after the last header.
    for (const auto& header : headers) {
        package.first_by_name_.emplace(support::lower_ascii(header.name), package.entries_.size());
        package.entries_.push_back({header.name, at + header.offset, header.size});
    }
    return package;
}

std::optional<std::span<const std::uint8_t>> ScenePackage::find(std::string_view name) const {
    // Names were lowered when indexed, so lowering the wanted one makes the lookup ignore ASCII
    // case.
    auto found = first_by_name_.find(support::lower_ascii(name));
    if (found == first_by_name_.end()) return std::nullopt;
    const Entry& entry = entries_[found->second];
    // The range is tested here and not in read, so an entry that points past the end is merely
    // missing while the others stay usable.
    if (entry.begin + entry.size > bytes_.size()) return std::nullopt;
    return bytes_.subspan(static_cast<std::size_t>(entry.begin), static_cast<std::size_t>(entry.size));
}

std::optional<ScenePicture> render_scene(std::span<const std::uint8_t> package_bytes) {
    auto package = ScenePackage::read(package_bytes);
    if (!package) return std::nullopt;
    // Starts as an empty array, so a missing or malformed scene leaves the loops over it nothing
    // to do.
    json objects = json::array();
    if (auto scene = entry_json(*package, "scene.json"); scene && scene->is_object()) {
        auto found = scene->find("objects");
        if (found != scene->end() && found->is_array()) objects = std::move(*found);
    }

    auto main_texture = main_texture_path(*package, objects);
    auto candidates = texture_candidates(*package, main_texture);
    // Cut after sorting, so the best-ranked textures are the ones tried.
    if (candidates.size() > kMaxPictureAttempts) candidates.resize(kMaxPictureAttempts);
    for (const auto& candidate : candidates) {
        if (auto png = render_entry(*package, candidate.name)) {
            // The effects are built only once a picture exists, which spares rendering masks for a
            // package that shows nothing.
            return ScenePicture{std::move(*png), scene_effects(*package, objects)};
        }
    }
    return std::nullopt;
}

std::optional<ScenePicture> render_scene_package(const std::filesystem::path& scene_pkg) {
    auto bytes = read_bounded_file(scene_pkg, kMaxScenePackageBytes);
    if (!bytes) return std::nullopt;
    // `bytes` lives until render_scene returns, and the result holds its own copies of the PNG and
    // the masks.
    return render_scene(*bytes);
}

void to_json(nlohmann::ordered_json& json, const WallpaperSceneEffect& effect) {
    auto number = [](double value) -> nlohmann::ordered_json {
        // JSON has no notation for infinity or NaN, so such a value is written as null.
        if (!std::isfinite(value)) return nullptr;
        return value;
    };
    // ordered_json keeps keys in insertion order, so the assignments below set the order in the
    // output.
    json = nlohmann::ordered_json::object();
    json["kind"] = effect.kind;
    json["mask"] = effect.mask;
    json["speed"] = number(effect.speed);
    json["strength"] = number(effect.strength);
    json["direction"] = number(effect.direction);
    json["scale"] = number(effect.scale);
}

}  // namespace quorvel::desktop
