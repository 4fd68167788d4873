// A page's text tables at start: the preference mirror switches the table
// through this loader, and the page's title follows the locale.
// Each page's entry module calls `startTextTables` before it creates its app;
// the stored choice is applied when the page initialises its preferences.

import { loadLocale, setDocumentTitleKey, type TextKey } from "@/i18n/text-tables";
import { configureUiPreferenceHooks } from "./ui-preference-hooks";

interface TextTableStart {
  // The key of the page's document title; "app.name" by default.
  titleKey?: TextKey;
}

export function startTextTables(start: TextTableStart = {}): void {
  configureUiPreferenceHooks({ loadLocale });
  setDocumentTitleKey(start.titleKey ?? "app.name");
}
