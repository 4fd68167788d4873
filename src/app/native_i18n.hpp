#pragma once
// Texts the back end shows itself (window titles, the tray, native EEW notices,
// the lightweight EEW window) in the user's language. Four language packs are
// compiled in; `translate` looks a key up in the current locale's pack, then in
// the zh-CN pack, and otherwise answers the key itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace quorvel::app {

class PreferencesStore;

// The value is the pack's index.
enum class NativeLocale : std::uint8_t { zh_cn = 0, zh_tw = 1, en = 2, ja = 3 };

inline constexpr NativeLocale kAllNativeLocales[] = {NativeLocale::zh_cn, NativeLocale::zh_tw, NativeLocale::en,
                                                     NativeLocale::ja};

// The name written for a locale: "zh-CN", "zh-TW", "en", "ja".
std::string_view native_locale_name(NativeLocale locale);

// Exact names "zh-CN", "zh-TW", "en", "en-x-sga" (English) and "ja"; anything
// else gives "unknown variant `{name}`, expected one of `zh-CN`, `zh-TW`, `en`, `en-x-sga`, `ja`".
Result<NativeLocale> parse_native_locale(std::string_view name);

// A system locale tag ("zh_TW.UTF-8", "zh-Hant-HK", "en-US", "ja") as a locale, or none.
std::optional<NativeLocale> detect_system_locale(std::string_view tag);

// The process-wide locale: any thread may read it, the main thread sets it.
NativeLocale current_native_locale();
void store_current_native_locale(NativeLocale locale);

// The text of `key`; views into the packs, valid for the life of the process.
std::string_view translate(std::string_view key);

// The lookup behind `translate`: `pack`, then `fallback` (the zh-CN pack), then the key.
std::string_view lookup_native_text(const nlohmann::json& pack, const nlohmann::json& fallback, std::string_view key);

// `translate(key)` with every "{placeholder}" group replaced by `value`; other
// groups, and text after an unmatched "{", stay as they are.
std::string fill_text_placeholders(std::string_view key, std::string_view placeholder, std::string_view value);

// A compiled-in pack, parsed on first use (an unparsable pack stops the process).
const nlohmann::json& native_language_pack(NativeLocale locale);

// The start-up choice, first match wins: the document's "/ui/locale", the
// system UI language, then LC_ALL, LC_MESSAGES, LANGUAGE and LANG (each split at
// ":"), then zh-CN.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
NativeLocale choose_startup_locale(const nlohmann::json* preferences, const std::optional<std::string>& ui_language,
                                   const EnvironmentLookup& environment);

// What start-up runs once the preferences can be read: reads them (an error
// counts as no document), the platform UI language and the process environment,
// and stores the result as the current locale.
NativeLocale choose_startup_locale(const PreferencesStore& preferences);

// What shows native texts and follows a change of locale.
struct NativeLocaleTargets {
    // Rebuilds the tray menu and tooltip (succeeds before the tray exists).
    std::function<Status()> rebuild_main_tray;
    // Sets the main window's title; succeeds when there is no main window.
    std::function<Status(const std::string& title)> set_main_window_title;
};

// Relabels the tray, then the main window's title, in the current locale.
Status apply_native_locale(const NativeLocaleTargets& targets);

// Command `set_native_locale` (the command layer parses the name with
// `parse_native_locale`). On failure the previous locale is put back and applied again.
Status set_native_locale(NativeLocale locale, const NativeLocaleTargets& targets);

}  // namespace quorvel::app
