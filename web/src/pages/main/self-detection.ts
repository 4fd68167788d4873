// The self-detection store: runs the cloud self-detection client in the main
// window while the preference `receiveServerSelfDetection` is on, and holds
// what it shows for the map and the cards. With the preference off the back
// end is told once that no cloud events are shown.

import { defineStore } from "pinia";
import { ref, shallowRef, watch } from "vue";
import { notifyEew, revealMainWindowForAlert } from "@/eew/eew-alerts";
import { playEewCue } from "@/eew/eew-cue-player";
import type { CloudReport } from "@/eew/self-detection/cloud-store";
import {
  announceSelfDetectionOff,
  startSelfDetection,
  type SelfDetectionClient,
  type SelfDetectionView,
} from "@/eew/self-detection/self-detection-client";
import { emit, isDesktopApp } from "@/platform/bridge";
import * as native from "@/platform/native";
import { networkNow } from "@/platform/network-clock";
import { makerApiBaseUrl } from "@/platform/service-config";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { isValidEvidenceBundle } from "@/seismic/hypocentre/evidence-bundle";
import { OfficialPresenter } from "@/seismic/hypocentre/official-presenter";
import { travelTimeTables } from "@/seismic/estimate/travel-time-loader";
import { hiddenBehindLocalReport } from "@/self-sensing/reports/local-cloud-hiding";
import { useAttentionStore } from "../../stores/attention";
import { useDashboardStore } from "../../stores/dashboard";
import { earthquakeReplayRunning } from "../../stores/earthquake-warning";

const sendPresented = (payload: Parameters<typeof emit<"self-detected-presented">>[1]) => emit("self-detected-presented", payload);

export const useSelfDetectionStore = defineStore("self-detection", () => {
  // The reports on the map (official supersession marked), those not hidden, and the stale flag.
  const shown = shallowRef<CloudReport[]>([]);
  const visible = shallowRef<CloudReport[]>([]);
  const stale = ref(true);
  const lastError = ref<string | null>(null);
  let client: SelfDetectionClient | null = null;

  function take(view: SelfDetectionView): void {
    shown.value = view.shown;
    visible.value = view.visible;
    stale.value = view.stale;
    lastError.value = view.lastError;
  }

  function start(): void {
    if (client) return;
    const presenter = new OfficialPresenter(() => travelTimeTables()?.directPs ?? null);
    client = startSelfDetection({
      fetch: (input, init) => fetch(input, init),
      now: networkNow,
      baseUrl: () => makerApiBaseUrl(),
      history: () => native.selfDetectedHistory(),
      send: sendPresented,
      notify: notifyEew,
      raiseAttention: (label) => useAttentionStore().raise("earthquake", "caution", label),
      playCue: (cue) => void playEewCue(cue).catch(() => {}),
      reveal: () => revealMainWindowForAlert(),
      presenter,
      evidenceCheck: isValidEvidenceBundle,
      hiddenBehindLocal: (report) => hiddenBehindLocalReport(report.event.id),
      conditions: () => ({
        replay: earthquakeReplayRunning(),
        archive: false,
        simulation: false,
        online: typeof navigator === "undefined" || navigator.onLine !== false,
        ready: true,
      }),
      onView: take,
    });
    client.observeEewSection(useDashboardStore().earthquakeWarning);
  }

  function stop(notify = true): void {
    client?.stop(notify);
    client = null;
  }

  function observeEewSection(section: Parameters<SelfDetectionClient["observeEewSection"]>[0]): void {
    client?.observeEewSection(section);
  }

  function conditionsChanged(): void {
    client?.conditionsChanged();
  }

  return { shown, visible, stale, lastError, start, stop, observeEewSection, conditionsChanged };
});

// Runs the client while the preference is on, from the end of the main page's
// start until it unloads. Answers the stop function.
export function installSelfDetection(): () => void {
  const store = useSelfDetectionStore();
  const dashboard = useDashboardStore();
  const preferences = useUiPreferences().preferences;
  const stopPreference = watch(
    () => preferences.receiveServerSelfDetection,
    (enabled) => {
      if (enabled) store.start();
      else {
        store.stop(false);
        if (isDesktopApp()) announceSelfDetectionOff(sendPresented);
      }
    },
    { immediate: true },
  );
  const stopWarnings = watch(
    () => dashboard.earthquakeWarning,
    (section) => store.observeEewSection(section),
  );
  const onConnectivity = () => store.conditionsChanged();
  window.addEventListener("online", onConnectivity);
  window.addEventListener("offline", onConnectivity);
  const stopOnHide = () => store.stop();
  window.addEventListener("pagehide", stopOnHide);
  return () => {
    stopPreference();
    stopWarnings();
    window.removeEventListener("online", onConnectivity);
    window.removeEventListener("offline", onConnectivity);
    window.removeEventListener("pagehide", stopOnHide);
    store.stop();
  };
}
