// Runs the tsunami history sync of the page against the DMDATA store: the
// store's sync key drives it, and what it fetches is read into the store as
// historical telegrams.

import { watch } from "vue";
import { dmdataRequest } from "@/platform/native";
import { dmdataTsunamiSyncKey, ingestDmdataTelegram, isDmdataReportRead, useDmdata } from "./dmdata-store";
import { createTsunamiHistorySync, type TsunamiHistorySync } from "./tsunami-history-sync";

let active: { sync: TsunamiHistorySync; stop: () => void } | null = null;

export function startTsunamiHistorySync(): () => void {
  if (active) return active.stop;
  const user = useDmdata();
  const sync = createTsunamiHistorySync({
    request: (action, input) => dmdataRequest(action, input),
    ingest: (delivery) => ingestDmdataTelegram(delivery, { live: false, acceptHistorical: true }),
    isRead: isDmdataReportRead,
    now: () => Date.now(),
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });
  const unwatch = watch(dmdataTsunamiSyncKey, (key) => sync.setKey(key), { immediate: true });
  const stop = () => {
    unwatch();
    sync.dispose();
    user.dispose();
    active = null;
  };
  active = { sync, stop };
  return stop;
}

// The sync error for display, null when none or not running.
export function tsunamiSyncError(): string | null {
  return active?.sync.error.value ?? null;
}
