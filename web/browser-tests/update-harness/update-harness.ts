// A page for the browser tests only: the version check as the main window runs
// it, with the answer or the failure text handed back as text.

import { createPinia, setActivePinia } from "pinia";
import { checkForUpdate } from "@/update/update-client";

setActivePinia(createPinia());

Object.assign(window, {
  checkUpdate: async (version: string, token: string | null) => {
    try {
      return { ok: true, value: JSON.stringify(await checkForUpdate(version, token)) };
    } catch (reason) {
      return { ok: false, error: reason instanceof Error ? reason.message : String(reason) };
    }
  },
});
