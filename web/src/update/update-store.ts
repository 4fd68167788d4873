// The main window's update state (store id "update"): the last version-control
// record, the last check time, the installing flag and its progress.
//
// Contract:
// - `check()` asks the service; an answer is dropped when a newer check
//   started or the session token changed meanwhile. A failure keeps its text
//   in `checkError` and leaves the last record as it was.
// - `install()` uses the kept record (checking first when there is none);
//   only one install runs at a time, and a failure keeps its text in
//   `installError` for the notice. Every failure leaves the program running.
// - The start begins one check (`beginStartCheck`) without waiting for it;
//   `startSchedule()` installs its answer when automatic updates are on, then checks whenever the page is visible and
//   15 minutes have passed since the last check, and whenever the signed-in
//   user changes; with automatic updates on, a newer record is installed at
//   once. It answers the function that stops it.
// Single page thread; the state lives as long as the page.

import { defineStore } from "pinia";
import { computed, ref, shallowRef, watch } from "vue";
import { translateText } from "@/i18n/text-tables";
import { APP_VERSION } from "@/platform/build-info";
import { createPoller } from "@/platform/poller";
import { useAccountStore } from "@/stores/account";
import { checkForUpdate, installAppUpdate, isUpdateNewer, type VersionControlRecord } from "./update-client";

const UPDATE_RECHECK_MS = 15 * 60 * 1000;

const errorText = (reason: unknown): string | null => {
  if (reason instanceof Error && reason.message !== "") return reason.message;
  if (typeof reason === "string" && reason !== "") return reason;
  return null;
};

interface UpdateOfferRecord {
  currentVersion: string;
  latestVersion: string;
  updatedAt: string;
}

export const useUpdateStore = defineStore("update", () => {
  const record = shallowRef<VersionControlRecord | null>(null);
  const lastCheckAt = ref<number | null>(null);
  const checkError = ref<string | null>(null);
  const installing = ref(false);
  const progress = ref<number | null>(null);
  const installError = ref<string | null>(null);
  let checkGeneration = 0;
  let startCheck: Promise<VersionControlRecord | null> | null = null;

  const newer = computed(() => record.value !== null && isUpdateNewer(record.value));
  const offer = computed<UpdateOfferRecord | null>(() =>
    record.value && newer.value
      ? { currentVersion: APP_VERSION, latestVersion: record.value.latestVersion, updatedAt: record.value.updatedAt }
      : null,
  );

  async function check(): Promise<VersionControlRecord | null> {
    const account = useAccountStore();
    const generation = ++checkGeneration;
    const token = account.currentToken();
    lastCheckAt.value = Date.now();
    try {
      const answer = await checkForUpdate(APP_VERSION, token);
      if (generation !== checkGeneration || token !== account.currentToken()) return null;
      record.value = answer;
      checkError.value = null;
      return answer;
    } catch (reason) {
      if (generation !== checkGeneration || token !== account.currentToken()) return null;
      checkError.value = errorText(reason) ?? translateText("app.updateCheckFailed");
      return null;
    }
  }

  async function install(): Promise<void> {
    if (installing.value) return;
    installing.value = true;
    progress.value = null;
    installError.value = null;
    try {
      const target = record.value ?? (await checkForUpdate(APP_VERSION, useAccountStore().currentToken()));
      await installAppUpdate(target, (percent) => (progress.value = percent));
    } catch (reason) {
      installError.value = errorText(reason) ?? translateText("app.updateFailed");
    } finally {
      installing.value = false;
      progress.value = null;
    }
  }

  function dismissInstallError(): void {
    installError.value = null;
  }

  // The start's check: begun during the start, which does not wait for it.
  function beginStartCheck(): void {
    startCheck = check();
  }

  // Called once the start is through: a record the start's own check kept is
  // installed at once when automatic updates are on; the poller's first run
  // checks only when no check ran in the last 15 minutes.
  function startSchedule(options: { automatic: () => boolean }): () => void {
    const account = useAccountStore();
    const installWhenAutomatic = async (answer: VersionControlRecord | null) => {
      if (answer && options.automatic() && isUpdateNewer(answer)) await install();
    };
    const poller = createPoller(
      async () => {
        if (lastCheckAt.value !== null && Date.now() - lastCheckAt.value < UPDATE_RECHECK_MS) return;
        await installWhenAutomatic(await check());
      },
      { intervalMs: UPDATE_RECHECK_MS },
    );
    void (startCheck ?? Promise.resolve(null)).then(installWhenAutomatic);
    poller.start();
    const stopWatch = watch(
      () => account.user?.id ?? null,
      () => void check().then(installWhenAutomatic),
    );
    return () => {
      poller.stop();
      stopWatch();
      checkGeneration += 1;
    };
  }

  return { record, lastCheckAt, checkError, installing, progress, installError, newer, offer, check, beginStartCheck, install, dismissInstallError, startSchedule };
});
