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

const TICK_MS = 1_000;

export interface TestHostBinding {
  events: Readonly<import("vue").Ref<MergedTestEvent[]>>;
}

export interface UseTestHostOptions {
  playCue?: (cue: EewChangeCue) => void;
  map?: TestHostOptions["map"];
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
    openWindow: () => void openEewTestWindow().catch(() => undefined),
    changed: () => {
      version.value += 1;
      relay?.publish();
    },
  });
  const relay = startEewTestRelayMap({ state: () => host.state(), enabled, run: (command) => host.run(command), openPort: options.openPort });
  const timer = setInterval(() => host.tick(), TICK_MS);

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
    clearInterval(timer);
    stopEnabled();
    stopLocale();
    host.clearAll();
    relay.stop();
  });

  const events = computed(() => {
    void version.value;
    return host.state().events;
  });
  return { events };
}
