// Starts the page's theme machinery: the imported-theme library, the hook the
// preference mirror calls when a built-in mode is chosen, and the colours
// applied whenever the effective mode or the library changes.

import { watchEffect } from "vue";
import { configureUiPreferenceHooks } from "@/preferences/ui-preference-hooks";
import { useUiPreferences } from "@/preferences/ui-preferences";
import "./themes.css";
import { activateQwtnTheme, applyImportedTheme, loadQwtnLibrary, qwtnLibrary, watchQwtnLibraryStorage } from "./qwtn-library";

let stop: (() => void) | null = null;

export function startThemeRuntime(): () => void {
  if (stop) return stop;
  loadQwtnLibrary();
  configureUiPreferenceHooks({ clearImportedTheme: () => activateQwtnTheme(null) });
  const { preferences } = useUiPreferences();
  const stopEffect = watchEffect(() => {
    // Both are read so that either change applies the colours again.
    void qwtnLibrary.active;
    void qwtnLibrary.items.length;
    applyImportedTheme(preferences.colorMode);
  });
  const stopStorage = watchQwtnLibraryStorage(() => applyImportedTheme(preferences.colorMode));
  stop = () => {
    stopEffect();
    stopStorage();
    stop = null;
  };
  return stop;
}
