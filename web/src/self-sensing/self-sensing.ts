// Starting and stopping self-sensing in the main window. The runtime is
// loaded on the first start; a start that a newer start or a stop overtook
// while it loaded ends without effect.
//
// The main window runs live self-sensing while the application has started,
// the feature is on (`srevHypEnabled`) and station connections are on, and
// starts live self-sensing afresh whenever one of the networks it follows is
// switched (a replay or an archive playback goes on). Unloading the Wenchuan
// package stops its scene, and the unload waits until the scene let it go.
import { computed, watch } from "vue";
import { useUiPreferences } from "@/preferences/ui-preferences";
import type { WarningSection } from "@/eew/warning-types";
import { translateText } from "@/i18n/text-tables";
import { networkNow } from "@/platform/network-clock";
import { stopReactionTest } from "@/map/reactions/reaction-test-run";
import type { ReplayFrame } from "@/replay/qwr-replay";
import { registerQwrUnloadHook, trackQwrReplay } from "@/replay/qwr-unload";
import type { WenchuanScene } from "@/replay/qwr-wenchuan";
import type { HypRuntime } from "./runtime";

function useHypFeature() {
  const { preferences } = useUiPreferences();
  return { enabled: computed(() => preferences.srevHypEnabled === true) };
}

type RuntimeFactory = () => Promise<HypRuntime>;

const defaultFactory: RuntimeFactory = async () => (await import("./main-runtime")).createMainRuntime();

let factory: RuntimeFactory = defaultFactory;
let runtime: HypRuntime | null = null;
// The one load in progress: starts that overlap (live and a replay) share it,
// so there is only ever one runtime and one worker.
let loading: Promise<HypRuntime> | null = null;
let startToken = 0;

// Tests give a runtime of their own.
export function setHypRuntimeFactory(next: RuntimeFactory | null): void {
  factory = next ?? defaultFactory;
  runtime = null;
  loading = null;
}

// Starts live self-sensing when the feature is on; answers its stop.
async function startHypEarthquake(): Promise<() => void> {
  if (!useHypFeature().enabled.value) return () => undefined;
  const token = ++startToken;
  let created: HypRuntime;
  try {
    created = await loadedRuntime();
  } catch (error) {
    console.error("HYP initialization failed", error);
    return () => undefined;
  }
  if (token !== startToken) return () => undefined;
  created.startLive();
  return () => {
    if (token === startToken) created.stopLive();
  };
}

// Invalidates pending starts and shuts the runtime down.
function stopAllHypEarthquake(): void {
  startToken += 1;
  runtime?.shutdown();
}

async function loadedRuntime(): Promise<HypRuntime> {
  if (runtime) return runtime;
  const load = (loading ??= factory());
  try {
    const created = await load;
    runtime ??= created;
    return runtime;
  } finally {
    // A failed load is not kept: the next start tries again.
    if (loading === load) loading = null;
  }
}

let replayToken = 0;
// The scenario a start is loading, until it plays or ends.
let startingScenario: string | null = null;

// Plays an automatic-hypocentre replay. Only the Wenchuan scenario has one;
// `loadScene` reads its scene from the scenario's replay package (and fails
// when the package is not there). A newer start or stop makes this one end
// without effect. From the start until the scene ends, the package is marked
// in use, so that unloading it waits for the scene.
export async function startHypReplay(scenario: string, loadScene: () => Promise<WenchuanScene>): Promise<void> {
  if (scenario !== "wenchuan-2008") throw new Error(translateText("hypRuntime.unsupportedReplay"));
  const token = ++replayToken;
  startingScenario = scenario;
  const release = trackQwrReplay(scenario);
  let handedOver = false;
  try {
    const scene = await loadScene();
    if (token !== replayToken) return;
    stopReactionTest();
    const created = await loadedRuntime();
    if (token !== replayToken) return;
    created.startWenchuan(scene, release);
    handedOver = true;
  } finally {
    if (token === replayToken) startingScenario = null;
    if (!handedOver) release();
  }
}

export function stopHypReplay(): void {
  replayToken += 1;
  startingScenario = null;
  runtime?.stopReplay();
}

// Stops the replay when it plays or is starting `scenario` (its package is being unloaded).
function stopImportedHypReplay(scenario: string): void {
  if (startingScenario === scenario || runtime?.replayScenario === scenario) stopHypReplay();
}

export function setHypReplayPaused(paused: boolean): void {
  runtime?.setReplayPaused(paused);
}

// The time the self-sensing layers draw at.
export function hypRenderTime(): number {
  return runtime ? runtime.renderTime() : networkNow();
}

// The earthquake page's replay player feeds its recorded frames through the engine.
export async function startHypArchive(renderTime: () => number, audioEnabled: () => boolean): Promise<void> {
  const token = ++replayToken;
  const created = await loadedRuntime();
  if (token !== replayToken) return;
  created.startArchive(renderTime, audioEnabled);
}

export function resetHypArchive(start: number): void {
  runtime?.resetArchive(start);
}

export function ingestHypArchive(frame: ReplayFrame, includeNied: boolean): void {
  runtime?.ingestArchive(frame, includeNied);
}

export function tickHypArchive(now: number): void {
  runtime?.tickArchive(now);
}

// The settings that choose the networks: a change starts a fresh engine.
const NETWORK_KEYS = ["showObservationStations", "showTremData", "showPalertData", "showKmaPewsData", "showSnetData", "niedStationSource"] as const;

// Runs self-sensing from the end of the main window's start until the page
// unloads; `warnings` is the warning pipeline's current section. Answers the stop.
export function installSelfSensing(warnings: () => WarningSection): () => void {
  const { preferences } = useUiPreferences();
  const wanted = () => preferences.srevHypEnabled === true && preferences.stationConnectionsEnabled !== false;
  let active = false;
  let serial = 0;

  const start = () => {
    const mine = ++serial;
    active = true;
    void startHypEarthquake().then(() => {
      if (mine === serial) runtime?.takeWarning(warnings().data);
    });
  };
  const stop = () => {
    serial += 1;
    active = false;
    stopAllHypEarthquake();
  };

  const stopWanted = watch(wanted, (on) => (on ? start() : stop()), { immediate: true });
  // Only live self-sensing starts over; a start still loading reads the new settings itself.
  const stopNetworks = watch(
    () => NETWORK_KEYS.map((key) => String(preferences[key])).join("|"),
    () => {
      if (!active || !runtime) return;
      runtime.restartLive();
      runtime.takeWarning(warnings().data);
    },
  );
  const stopWarnings = watch(warnings, (section) => runtime?.takeWarning(section.data));
  const stopUnloadHook = registerQwrUnloadHook(stopImportedHypReplay);
  const onHide = () => stop();
  window.addEventListener("pagehide", onHide);
  return () => {
    stopWanted();
    stopNetworks();
    stopWarnings();
    stopUnloadHook();
    window.removeEventListener("pagehide", onHide);
    stop();
  };
}
