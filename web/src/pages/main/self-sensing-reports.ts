// The main page's self-sensing reports: one instance with the page's own cue
// player, notifier, attention mark and clocks, fed by whatever runs the
// automatic hypocentre engine (`installSelfSensingReports`).
import { watch } from "vue";
import { notifyEew, revealMainWindowForAlert } from "@/eew/eew-alerts";
import { playEewCue } from "@/eew/eew-cue-player";
import { networkNow } from "@/platform/network-clock";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { travelTimeTables } from "@/seismic/estimate/travel-time-loader";
import type { HypEvent, HypMode } from "@/seismic/hypocentre/records";
import { useAttentionStore } from "@/stores/attention";
import { earthquakeReplayRunning } from "@/stores/earthquake-warning";
import { useSelfDetectionStore } from "@/pages/main/self-detection";
import { EpicentrePlaces } from "../../self-sensing/reports/epicentre-place";
import { setLocalCloudHiding } from "../../self-sensing/reports/local-cloud-hiding";
import { SelfSensingReports, type PublishOptions } from "../../self-sensing/reports/self-sensing-reports";

// One frame of engine events; `now` defaults to the corrected clock. The
// runtime marks a mode that started over with `reset` and says with `audio`
// whether its reports may sound.
export interface EngineFrame extends PublishOptions {
  now?: number;
  reset?: boolean;
  audio?: boolean;
}

export type EngineEventsListener = (mode: HypMode, events: readonly HypEvent[], frame?: EngineFrame) => void;

// Anything that hands out the engine's events per mode (the self-sensing runtime).
interface EngineEventSource {
  onEngineEvents(listener: EngineEventsListener): (() => void) | void;
  // A mode's engine was reset (self-sensing stopped, a replay reset or ended).
  onEngineReset?(listener: (mode: HypMode) => void): (() => void) | void;
}

let instance: SelfSensingReports | null = null;
// The place names of estimated epicentres, held while self-sensing is switched on.
const places = new EpicentrePlaces();

// The page's reports, created on first use.
export function pageSelfSensingReports(): SelfSensingReports {
  instance ??= new SelfSensingReports({
    playCue: (cue) => void playEewCue(cue).catch(() => undefined),
    notify: notifyEew,
    raiseAttention: (label) => useAttentionStore().raise("earthquake", "notice", label),
    reveal: () => revealMainWindowForAlert(),
    earthquakeReplayRunning,
    cloudReports: () => useSelfDetectionStore().shown,
    coefficients: () => travelTimeTables()?.srevCoefficients ?? null,
    directPs: () => travelTimeTables()?.directPs ?? null,
    iasp91: () => travelTimeTables()?.iasp91 ?? null,
    placeName: (latitude, longitude) => places.name(latitude, longitude),
    userLocation: () => useUiPreferences().preferences.userMapLocation ?? null,
    intensityScale: () => useUiPreferences().preferences.seismicIntensityScale,
  });
  return instance;
}

// Publishes every frame of `source` into the page's reports and lets the
// cloud client ask which of its events a local one stands for. Answers the
// uninstall function, which also empties both books.
export function installSelfSensingReports(source: EngineEventSource): () => void {
  const reports = pageSelfSensingReports();
  const stopHiding = setLocalCloudHiding((id) => reports.hidesCloudEvent(id, networkNow()));
  const stopEvents = source.onEngineEvents((mode, events, frame) => {
    if (frame?.reset) {
      reports.reset(mode);
      if (events.length === 0) return;
    }
    const options: PublishOptions = { forceAllCues: frame?.forceAllCues, audioAllowed: frame?.audioAllowed ?? frame?.audio };
    reports.publish(mode, events, frame?.now ?? networkNow(), options);
  });
  const stopResets = source.onEngineReset?.((mode) => reports.reset(mode));
  // The area set loads as soon as the switch is on, so that the first report
  // already names its place.
  const stopPlaces = watch(
    () => useUiPreferences().preferences.srevHypEnabled === true,
    (on) => (on ? places.hold() : places.release()),
    { immediate: true },
  );
  return () => {
    if (typeof stopEvents === "function") stopEvents();
    if (typeof stopResets === "function") stopResets();
    stopPlaces();
    places.release();
    stopHiding();
    reports.reset("live");
    reports.reset("replay");
  };
}
