// One control's change of the preferences: ignored while the control is
// saving, made once the preferences are loaded, and on failure the control's
// own message (the store puts the old value back).
import { ref } from "vue";
import { translateText, type TextKey } from "@/i18n/text-tables";
import { useUiPreferences } from "@/preferences/ui-preferences";
import type { UiPreferences } from "@/preferences/ui-preferences-record";

export function usePreferenceChange() {
  const { setUiPreferences, initializeUiPreferences } = useUiPreferences();
  const saving = ref(false);
  const message = ref<string | null>(null);

  async function change(patch: Partial<UiPreferences>, failure: TextKey): Promise<boolean> {
    if (saving.value) return false;
    saving.value = true;
    try {
      await initializeUiPreferences();
      await setUiPreferences(patch);
      message.value = null;
      return true;
    } catch {
      message.value = translateText(failure);
      return false;
    } finally {
      saving.value = false;
    }
  }

  return { saving, message, change };
}
