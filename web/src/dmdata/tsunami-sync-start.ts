// Runs the tsunami history sync of the page against the DMDATA store: the
// store's sync key drives it, and what it fetches is read into the store as
// historical telegrams.

import { computed, shallowRef, watch } from "vue";
import { dmdataRequest } from "@/platform/native";
import { dmdataTsunamiSyncKey, ingestDmdataTelegram, isDmdataReportRead, useDmdata } from "./dmdata-store";
import { createTsunamiHistorySync, type TsunamiHistorySync } from "./tsunami-history-sync";
import { systemTimers } from "@/platform/timers";

let active: { sync: TsunamiHistorySync; stop: () => void } | null = null;
// The running sync, watched by the pages that show its error.
const activeSync = shallowRef<TsunamiHistorySync | null>(null);

export function startTsunamiHistorySync(): () => void {
  if (active) return active.stop;
  const user = useDmdata();
  const sync = createTsunamiHistorySync({
    request: (action, input) => dmdataRequest(action, input),
    ingest: (delivery) => ingestDmdataTelegram(delivery, { live: false, acceptHistorical: true }),
    isRead: isDmdataReportRead,
    now: () => Date.now(),
    setTimer: systemTimers.setTimeout,
    clearTimer: systemTimers.clearTimeout,
  });
  const unwatch = watch(dmdataTsunamiSyncKey, (key) => sync.setKey(key), { immediate: true });
  const stop = () => {
    unwatch();
    sync.dispose();
    user.dispose();
    active = null;
    activeSync.value = null;
  };
  active = { sync, stop };
  activeSync.value = sync;
  return stop;
}

// The same, reactive: follows the sync starting and stopping too.
export const tsunamiBackfillError = computed(() => activeSync.value?.error.value ?? null);
