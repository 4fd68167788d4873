// A page's text tables at start: the preference mirror switches the table and
// tells the back end through these, and the page's title follows the locale.
// Each page's entry module calls `startTextTables` before it creates its app;
// the stored choice is applied when the page initialises its preferences.

import { configureUiPreferenceHooks } from "@/preferences/ui-preference-hooks";
import { loadLocale, setDocumentTitleKey, syncNativeLocale, type TextKey } from "./text-tables";

export interface TextTableStart {
  // The key of the page's document title; "app.name" by default.
  titleKey?: TextKey;
}

export function startTextTables(start: TextTableStart = {}): void {
  configureUiPreferenceHooks({
    loadLocale,
    syncNativeLocale: (locale) => syncNativeLocale(locale),
  });
  setDocumentTitleKey(start.titleKey ?? "app.name");
}
