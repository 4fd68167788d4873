/*
 * Chooses the language of the native texts, remembers it for the whole process and looks the texts
 * up. The choice is a single atomic index that also selects one of four parsed packs; translate
 * reads it on each call, so a change takes effect with the next lookup. At start-up the index is
 * set from the preferences, the system language or the environment. A later change stores the new
 * index first and only then relabels the tray and window, because relabelling translates through
 * that same index.
 */
#include "app/native_i18n.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/preferences.hpp"
#include "platform/ui_language.hpp"
#include "support/ascii_case.hpp"
#include "support/text_length.hpp"

namespace quorvel::embedded {
// Each text must hold a JSON object with the translations; anything else ends the process when the
// packs are first used.
std::string_view native_pack_zh_CN();
std::string_view native_pack_zh_TW();
std::string_view native_pack_en();
std::string_view native_pack_ja();
}  // namespace quorvel::embedded

namespace quorvel::app {
namespace {

using nlohmann::json;

// Must equal the number of NativeLocale values, since the enum value is used directly as the array
// index.
constexpr std::size_t kLocaleCount = 4;

// Zero is zh-CN, so texts translated before the start-up choice come from that pack. Relaxed
// access is enough because the index stands alone: no other data is published through it.
std::atomic<std::uint8_t> current_locale_index{0};

struct Packs {
    std::array<json, kLocaleCount> parsed;

    Packs() {
        // The order must follow the NativeLocale values (zh_cn 0, zh_tw 1, en 2, ja 3); swapping
        // two entries would show one language under the other's name.
        const std::array<std::string_view, kLocaleCount> texts = {
            embedded::native_pack_zh_CN(), embedded::native_pack_zh_TW(), embedded::native_pack_en(),
            embedded::native_pack_ja()};
        for (std::size_t i = 0; i < kLocaleCount; ++i) {
            // With exceptions off, a syntax error yields a discarded value. That is not an object,
            // so the one check below catches both broken JSON and JSON of the wrong kind.
            parsed[i] = json::parse(texts[i], nullptr, false);
            if (!parsed[i].is_object()) {
                // The packs are part of the build; a broken one is a defect of the build itself.
                std::fputs("bundled language pack must be valid JSON\n", stderr);
                std::abort();
            }
        }
    }
};

// Initialised once, read-only afterwards, and never destroyed: detached threads
// (the lightweight poller's notices) may still translate during exit.
const Packs& packs() {
    // C++ runs this initialiser once even when several threads arrive together; the first caller
    // pays for parsing all four packs.
    static const Packs* instance = new Packs();
    return *instance;
}

// The key is matched whole at the top level: "app.name" is one member name, not a path. A value
// that is not a string counts as missing. The view points into `pack`, which must outlive it.
std::optional<std::string_view> text_in(const json& pack, std::string_view key) {
    if (!pack.is_object()) return std::nullopt;
    auto found = pack.find(std::string(key));
    if (found == pack.end() || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

// Lower-cases a tag as full Unicode lower-casing would where it can matter for
// the comparisons below: ASCII letters, the Kelvin sign (which becomes "k") and
// the capital I with dot (which becomes "i" and a combining dot, two characters).
// Every other character lower-cases to something that matches no locale part.
std::string lower_case_tag(std::string_view tag) {
    std::string out;
    out.reserve(tag.size());
    for (std::size_t i = 0; i < tag.size(); ++i) {
        char c = tag[i];
        if (c >= 'A' && c <= 'Z') {
            out += support::lower_ascii(c);
        } else if (tag.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            // Together with the loop's own step this passes the sign's three bytes; the two-byte
            // letter below needs one step less.
            i += 2;
        } else if (tag.substr(i, 2) == "\xC4\xB0") {
            out += "i\xCC\x87";
            i += 1;
        } else {
            out += c;
        }
    }
    return out;
}

// Gives one part more than there are separators, empty ones included: "a::b" becomes "a", "", "b",
// and empty text gives one empty part, so front() is always valid. The parts are views into
// `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<NativeLocale> locale_from_preferences(const json* preferences) {
    if (preferences == nullptr || !preferences->is_object()) return std::nullopt;
    auto ui = preferences->find("ui");
    if (ui == preferences->end() || !ui->is_object()) return std::nullopt;
    auto value = ui->find("locale");
    if (value == ui->end() || !value->is_string()) return std::nullopt;
    auto locale = parse_native_locale(value->get_ref<const std::string&>());
    // A name that is not known is treated like no preference, so the start-up choice moves on to
    // the system language.
    if (!locale) return std::nullopt;
    return *locale;
}

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, since the pointer from getenv may become invalid when the environment
    // changes.
    return std::string(value);
}

}  // namespace

std::string_view native_locale_name(NativeLocale locale) {
    switch (locale) {
        case NativeLocale::zh_tw: return "zh-TW";
        case NativeLocale::en: return "en";
        case NativeLocale::ja: return "ja";
        case NativeLocale::zh_cn: break;
    }
    // Also the answer for a value outside the enum, matching the fallback of current_native_locale
    // and native_language_pack.
    return "zh-CN";
}

Result<NativeLocale> parse_native_locale(std::string_view name) {
    if (name == "zh-CN") return NativeLocale::zh_cn;
    if (name == "zh-TW") return NativeLocale::zh_tw;
    // Two names share one locale, so the way back is not exact: "en-x-sga" is written as "en" by
    // native_locale_name.
    if (name == "en" || name == "en-x-sga") return NativeLocale::en;
    if (name == "ja") return NativeLocale::ja;
    return fail("unknown variant `" + std::string(name) + "`, expected one of `zh-CN`, `zh-TW`, `en`, `en-x-sga`, `ja`");
}

// "zh_TW.UTF-8" is lowered to "zh_tw.utf-8", becomes "zh-tw.utf-8", loses its encoding and splits
// into "zh" and "tw", which gives zh_tw. "C.UTF-8" leaves "c", which is not two characters long,
// and gives none.
std::optional<NativeLocale> detect_system_locale(std::string_view tag) {
    std::string lowered = lower_case_tag(tag);
    for (char& c : lowered)
        if (c == '_') c = '-';
    std::string_view rest(lowered);
    rest = rest.substr(0, rest.find('.'));
    auto parts = split(rest, '-');
    if (unicode_scalar_count(parts.front()) != 2) return std::nullopt;
    if (parts.front() == "zh") {
        // The script or region may stand at any position, so each part is tried; "zh-Hans-CN"
        // matches none of them and becomes zh_cn.
        for (auto part : parts)
            if (part == "hant" || part == "tw" || part == "hk" || part == "mo") return NativeLocale::zh_tw;
        return NativeLocale::zh_cn;
    }
    if (parts.front() == "en") return NativeLocale::en;
    if (parts.front() == "ja") return NativeLocale::ja;
    return std::nullopt;
}

NativeLocale current_native_locale() {
    auto index = current_locale_index.load(std::memory_order_relaxed);
    if (index >= kLocaleCount) return NativeLocale::zh_cn;
    return static_cast<NativeLocale>(index);
}

void store_current_native_locale(NativeLocale locale) {
    current_locale_index.store(static_cast<std::uint8_t>(locale), std::memory_order_relaxed);
}

const json& native_language_pack(NativeLocale locale) {
    auto index = static_cast<std::size_t>(locale);
    return packs().parsed[index < kLocaleCount ? index : 0];
}

std::string_view lookup_native_text(const json& pack, const json& fallback, std::string_view key) {
    if (auto text = text_in(pack, key)) return *text;
    if (auto text = text_in(fallback, key)) return *text;
    // This answer is the caller's own view, so unlike a pack text it lives only as long as the
    // key's characters do.
    return key;
}

std::string_view translate(std::string_view key) {
    return lookup_native_text(native_language_pack(current_native_locale()), native_language_pack(NativeLocale::zh_cn),
                              key);
}

// With the text "{a} of {b}", placeholder "a" and value "3" the result is "3 of {b}". The
// placeholder is passed without braces.
std::string fill_text_placeholders(std::string_view key, std::string_view placeholder, std::string_view value) {
    std::string_view text = translate(key);
    std::string out;
    out.reserve(text.size() + value.size());
    std::size_t position = 0;
    for (;;) {
        auto open = text.find('{', position);
        if (open == std::string_view::npos) {
            out += text.substr(position);
            return out;
        }
        out += text.substr(position, open - position);
        // The group ends at the first closing brace, so in "{x{a}" the name is "x{a", which does
        // not match "a" and is copied unchanged.
        auto close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            out += text.substr(open);
            return out;
        }
        if (text.substr(open + 1, close - open - 1) == placeholder) {
            out += value;
        } else {
            out += text.substr(open, close - open + 1);
        }
        // Scanning goes on in the original text, so braces inside `value` are never expanded.
        position = close + 1;
    }
}

// `environment` must hold a callable, as it is called without a check. A source that is present
// but names no supported language does not end the search.
NativeLocale choose_startup_locale(const json* preferences, const std::optional<std::string>& ui_language,
                                   const EnvironmentLookup& environment) {
    if (auto chosen = locale_from_preferences(preferences)) return *chosen;
    if (ui_language && !ui_language->empty()) {
        if (auto detected = detect_system_locale(*ui_language)) return *detected;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "LANG"}) {
        auto value = environment(name);
        // One invalid byte sequence rules out the whole variable, not just the piece that contains
        // it.
        if (!value || !is_valid_utf8(*value)) continue;
        for (auto piece : split(*value, ':')) {
            // LANGUAGE "fr:ja:en" gives ja: "fr" is not supported, and the first piece that is
            // recognised wins.
            if (auto detected = detect_system_locale(piece)) return *detected;
        }
    }
    return NativeLocale::zh_cn;
}

NativeLocale choose_startup_locale(const PreferencesStore& preferences) {
    auto document = preferences.load_preferences();
    // Points into `document`, which therefore has to stay alive until the choice has been made.
    const json* loaded = document && document->has_value() ? &**document : nullptr;
    auto chosen = choose_startup_locale(loaded, platform::user_interface_language(), process_environment);
    store_current_native_locale(chosen);
    return chosen;
}

// An empty target is skipped. The first failure ends the run, so when the tray fails the title is
// not touched.
Status apply_native_locale(const NativeLocaleTargets& targets) {
    if (targets.rebuild_main_tray) {
        if (auto rebuilt = targets.rebuild_main_tray(); !rebuilt) return rebuilt;
    }
    if (targets.set_main_window_title) {
        if (auto titled = targets.set_main_window_title(std::string(translate("app.name"))); !titled) return titled;
    }
    return {};
}

Status set_native_locale(NativeLocale locale, const NativeLocaleTargets& targets) {
    const NativeLocale previous = current_native_locale();
    // Choosing the current locale again succeeds without calling the targets, so it does not serve
    // to refresh the labels.
    if (locale == previous) return {};
    store_current_native_locale(locale);
    auto applied = apply_native_locale(targets);
    // The tray may already carry the new language when the title fails, so putting the index back
    // is not enough and the targets run again. The result of that second run is dropped, and the
    // caller receives the original error.
    if (!applied) {
        store_current_native_locale(previous);
        (void)apply_native_locale(targets);
    }
    return applied;
}

}  // namespace quorvel::app
