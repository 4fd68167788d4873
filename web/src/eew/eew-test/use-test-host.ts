// The EEW test tool's host bound to the earthquake page: it answers the test
// window over the relay while the page is mounted, ticks automatic updates
// every second and ends every test event when the tool is turned off or the
// page goes.

import { computed, onBeforeUnmount, ref, watch } from "vue";
import { currentLocale } from "@/i18n/text-tables";
import { openEewTestWindow } from "@/platform/native";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { startEewTestRelayMap, type EewTestRelayMapOptions } from "@/relay/eew-test-relay";
import { playEewCue } from "../eew-cue-player";
import type { EewChangeCue } from "../eew-rules";
import { createTestHost, type MergedTestEvent, type TestHostOptions } from "./test-host";
import { createPoller } from "@/platform/poller";

const TICK_MS = 1_000;

interface TestHostBinding {
  events: Readonly<import("vue").Ref<MergedTestEvent[]>>;
  // The ids whose automatic updates run.
  autoUpdatingIds: Readonly<import("vue").Ref<string[]>>;
  // Whether the tool's pick of a place on the map is on.
  picking: Readonly<import("vue").Ref<boolean>>;
  mapClicked(latitude: number, longitude: number): void;
  clearAll(): void;
  // Tells the relay of a change the host did not make (the map became ready).
  publish(): void;
}

interface UseTestHostOptions {
  playCue?: (cue: EewChangeCue) => void;
  map?: TestHostOptions["map"];
  focusMap?: TestHostOptions["focusMap"];
  openWindow?: TestHostOptions["openWindow"];
  stopReplay?: TestHostOptions["stopReplay"];
  openPort?: EewTestRelayMapOptions["openPort"];
}

export function useEewTestHost(options: UseTestHostOptions = {}): TestHostBinding {
  const { preferences } = useUiPreferences();
  const enabled = () => preferences.eewTestToolEnabled === true;
  const version = ref(0);
  const host = createTestHost({
    enabled,
    locale: () => currentLocale.value,
    playCue: options.playCue ?? ((cue) => void playEewCue(cue)),
    map: options.map ?? null,
    focusMap: options.focusMap,
    stopReplay: options.stopReplay,
    openWindow: options.openWindow ?? (() => void openEewTestWindow().catch(() => undefined)),
    changed: () => {
      version.value += 1;
      relay?.publish();
    },
  });
  const relay = startEewTestRelayMap({ state: () => host.state(), enabled, run: (command) => host.run(command), openPort: options.openPort });
  const ticker = createPoller(() => host.tick(), { intervalMs: TICK_MS, pauseWhenHidden: false, startAtOnce: false });
  ticker.start();

  const stopEnabled = watch(enabled, (on) => {
    if (!on) host.clearAll();
    relay.publish();
  });
  const stopLocale = watch(currentLocale, () => relay.publish());
  // A closing window tells the test window at once rather than after 5 s of silence.
  const onPageHide = () => relay.stop();
  window.addEventListener("pagehide", onPageHide);

  onBeforeUnmount(() => {
    window.removeEventListener("pagehide", onPageHide);
    ticker.stop();
    stopEnabled();
    stopLocale();
    host.clearAll();
    relay.stop();
  });

  const events = computed(() => {
    void version.value;
    return host.state().events;
  });
  const autoUpdatingIds = computed(() => {
    void version.value;
    return host.state().autoUpdatingIds;
  });
  const picking = computed(() => {
    void version.value;
    return host.state().pickingLocation;
  });
  return { events, autoUpdatingIds, picking, mapClicked: (latitude, longitude) => host.mapClicked(latitude, longitude), clearAll: () => host.clearAll(), publish: () => relay.publish() };
}
