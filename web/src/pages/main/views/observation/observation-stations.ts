// The observation map's live stations: the feed controller's changed
// features patched into the map's station source once a frame, the samples
// the realtime card and the detection round read, and the round's result
// drawn as reactions. Stops while the page is hidden; while the user pauses the
// map the feeds keep arriving but the map, the samples and the rounds wait,
// and what came meanwhile lands on resume. A replay or simulation sets the
// live stations aside (see `isolate`).
import type { Map as MapboxMap } from "mapbox-gl";
import { shallowRef, watch, type ShallowRef } from "vue";
import { isDesktopApp } from "@/platform/bridge";
import { networkNow } from "@/platform/network-clock";
import { makerApiBaseUrl } from "@/platform/service-config";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { maximumStationValue, type StationColorMode } from "../../../../map/station-display";
import { createStationFeed, type StationFeed } from "../../../../map/station-feed";
import { loadNiedStationList, type StationFeature } from "../../../../map/station-lists";
import { enabledStationSources, stationSourceSettings } from "../../../../map/station-feeds/feed-sources";
import { stationMapPreference, type StationMapKeys } from "../../../../map/station-map-keys";
import { feedBarModel, type FeedBarModel } from "../../../../map/station-feeds/feed-bar";
import type { StationSource } from "../../../../map/station-feeds/feed-sources";
import { nearestStationCard, type NearestStationCard } from "../../../../map/observation/nearest-station";
import { detailStaysOpen } from "../../../../map/observation/station-detail";
import { StationQuarantine } from "../../../../map/observation/station-quarantine";
import { defaultStationFeedEndpoints, networksOfSources, StationFeedController } from "../../../../map/station-feeds/station-feed-controller";
import { ReactionBandState, type ReactionEvent } from "../../../../map/reactions/reaction-bands";
import { createReactionDisplay, type ReactionDisplay, type ReactionDisplayMap } from "../../../../map/reactions/reaction-display";
import { reactionThresholds } from "../../../../map/reactions/reaction-levels";
import { createReactionSounds } from "../../../../map/reactions/reaction-sounds";
import { loudestPulse, RisePulsePlanner } from "../../../../map/reactions/rise-pulses";
import { createRisePulseMarkers, type PulseMarkerFactory } from "../../../../map/reactions/rise-pulse-markers";
import { revealMainWindowForReaction } from "@/eew/eew-alerts";
import { translateText } from "@/i18n/text-tables";
import { getSoundPreferences } from "@/preferences/ui-preferences";
import { useAttentionStore } from "@/stores/attention";
import { buildQualitySamples } from "@/map/observation/quality-samples";
import type { StationWarning } from "@/seismic/detection/station-frames";
import { createDetectionRound, frameSample, type DetectionClient, type DetectionRound } from "../../../../map/observation/detection-round";
import { stationSamples, type StationSample } from "../../../../map/observation/station-samples";
import { recordStationHistory } from "../../../../map/observation/station-history-recorder";
import { createPoller } from "@/platform/poller";

const SAMPLE_REFRESH_MS = 1_000;

// What a replay or simulation shows instead of the live stations.
interface IsolatedStations {
  features: readonly StationFeature[];
  // The reaction events the mode's own detection found.
  events: readonly ReactionEvent[];
}

export interface ObservationStations {
  samples: ShallowRef<readonly StationSample[]>;
  reactions: ShallowRef<readonly ReactionEvent[]>;
  liveCount: ShallowRef<number>;
  // The station nearest the user's place, refreshed once a second.
  nearest: ShallowRef<NearestStationCard>;
  // What the feed bar shows, refreshed once a second.
  feedBar: ShallowRef<FeedBarModel>;
  // How many station dots the map has drawn: set once the map is idle after a change reached it.
  drawnStations: ShallowRef<number>;
  // The largest value in the colour mode among the shown stations (S-net never
  // counts) and the own reading, refreshed once a second: the legend's marker.
  maximum: ShallowRef<number | null>;
  statusLines(): string[];
  // The station the detail card shows, or null once it is gone, hidden,
  // quarantined or its network is switched off.
  detailFeature(id: string): StationFeature | null;
  // The stations the detection worker keeps off the map.
  quarantined(): ReadonlySet<string>;
  // The stations the map shows (hidden and quarantined ones left out): what the regional fill reads.
  shownFeatures(): StationFeature[];
  setActive(active: boolean): void;
  // Stations fed from elsewhere (the global stations): drawn with the rest,
  // open in the detail card and judged by the quality pass.
  applyExtraStations(changed: readonly StationFeature[], removed: readonly string[]): void;
  // Hands every displayed station with its own reading to the quality pass
  // (smart selection only) and hides what it quarantines.
  runQualityPass(): void;
  // The user's pause: station changes are held and no round runs until resume.
  setPaused(paused: boolean): void;
  // A replay or simulation (null: live again). The live feeds stop and their
  // stations are kept; the map, the samples and the reactions show the mode's
  // stations and events instead, and no detection round runs. Back to live,
  // the live stations are drawn again and the feeds restart.
  isolate(shown: IsolatedStations | null): void;
  dispose(): void;
}

interface ObservationStationsOptions {
  // Which map's layer preferences the stations follow.
  keys?: StationMapKeys;
  // Station ids the user hid (the own station's bound Wolfx station among them).
  hiddenStations?: () => readonly string[];
  // The station worker client; without one no reaction detection runs.
  detection?: DetectionClient | null;
  // Station ids inside an early warning's P front (+70 km).
  coveredByWarnings?: () => ReadonlySet<string>;
  // The early warnings the map shows, for the detector's EEW coverage.
  warnings?: () => readonly StationWarning[];
  // The own station's live reading, appended to each round's samples.
  ownSample?: () => StationSample | null;
  // The own station's reading in the colour mode, for the legend's maximum.
  ownReading?: (mode: StationColorMode) => number | null;
  // Places a rise pulse's element on the map; without one no pulses are drawn.
  pulseMarker?: PulseMarkerFactory;
  onBandResult?: (result: ReturnType<ReactionBandState["evaluate"]>, events: readonly ReactionEvent[]) => void;
  // Starts set aside, as in a replay or simulation, with nothing drawn until `isolate` shows the mode's stations.
  isolated?: boolean;
}

type Preferences = ReturnType<typeof useUiPreferences>["preferences"];

// The live stations' state, shared by the operations below.
interface StationsState {
  map: MapboxMap;
  options: ObservationStationsOptions;
  preferences: Preferences;
  keys: StationMapKeys;
  samples: ShallowRef<readonly StationSample[]>;
  reactions: ShallowRef<readonly ReactionEvent[]>;
  liveCount: ShallowRef<number>;
  feedBar: ShallowRef<FeedBarModel>;
  nearest: ShallowRef<NearestStationCard>;
  maximum: ShallowRef<number | null>;
  drawnStations: ShallowRef<number>;
  // How many stations the feed last put on the map; drawn once the map is idle.
  shownStations: number;
  // Stations fed from elsewhere (the global stations).
  extra: Map<string, StationFeature>;
  quarantine: StationQuarantine;
  active: boolean;
  paused: boolean;
  disposed: boolean;
  isolated: IsolatedStations | null;
  feed: StationFeed;
  display: ReactionDisplay;
  bands: ReactionBandState;
  pulses: RisePulsePlanner;
  pulseMarkers: ReturnType<typeof createRisePulseMarkers> | null;
  sounds: ReturnType<typeof createReactionSounds>;
  controller: StationFeedController;
  round: DetectionRound | null;
  sampleRefresh: ReturnType<typeof createPoller>;
  stopRedisplay: (() => void) | null;
  onIdle: () => void;
}

type SettingsReader = Pick<StationsState, "options" | "preferences">;

const hiddenOf = (state: SettingsReader) => new Set<string>(state.options.hiddenStations?.() ?? state.preferences.stationMapSettings?.hiddenWolfx ?? []);
const colourModeOf = (state: Pick<StationsState, "preferences">): StationColorMode => state.preferences.stationColorMode ?? "intensity";
const detectionEnabled = (state: StationsState) => stationMapPreference(state.preferences, state.keys, "stationReactionDetectionEnabled");
const displayed = (state: StationsState) => [...state.controller.features(), ...state.extra.values()];

function feedSettings(state: Pick<StationsState, "preferences" | "keys">) {
  const { preferences, keys } = state;
  return {
    sources: enabledStationSources(stationSourceSettings(preferences, keys)),
    niedSource: stationMapPreference(preferences, keys, "niedStationSource"),
    colourMode: colourModeOf(state),
    showZeroIcons: stationMapPreference(preferences, keys, "showStationIntensityZero"),
  };
}

function nearestOf(state: SettingsReader & Pick<StationsState, "controller" | "quarantine">, sources: readonly StationSource[]): NearestStationCard {
  return nearestStationCard(state.controller.features(), {
    location: state.preferences.userMapLocation ?? null,
    sources: new Set(sources),
    hidden: hiddenOf(state),
    quarantined: state.quarantine.set(),
  });
}

// Shown, or taken off the map when hidden or quarantined.
function placeOnMap(state: StationsState, feature: StationFeature, hide: ReadonlySet<string>): void {
  if (hide.has(feature.id) || state.quarantine.has(feature.id)) state.feed.remove(feature.id);
  else state.feed.queue(feature);
}

function onStationsChanged(state: StationsState, changed: StationFeature[], removed: string[]): void {
  if (state.isolated) return;
  const hide = hiddenOf(state);
  for (const feature of changed) placeOnMap(state, feature, hide);
  for (const id of removed) state.feed.remove(id);
  recordStationHistory(changed, networkNow());
  if (!state.paused) state.round?.schedule();
}

function largestShown(state: StationsState, sources: readonly StationSource[]): number | null {
  const hide = hiddenOf(state);
  const shown = state.controller.features().filter((feature) => !hide.has(feature.id) && !state.quarantine.has(feature.id));
  const mode = colourModeOf(state);
  return maximumStationValue(shown, mode, networksOfSources(sources), state.options.ownReading?.(mode) ?? null);
}

function refreshSamples(state: StationsState): void {
  if (state.disposed || !state.active || state.paused) return;
  const { controller } = state;
  const now = networkNow();
  if (state.isolated) {
    const shown = state.isolated.features;
    state.samples.value = stationSamples(shown, { now });
    state.maximum.value = maximumStationValue(shown, colourModeOf(state), new Set(shown.map((feature) => feature.properties.stationNetwork ?? "")));
    return;
  }
  state.samples.value = stationSamples(controller.features(), { now, hidden: hiddenOf(state), quarantined: state.quarantine.set() });
  const sources = feedSettings(state).sources;
  state.maximum.value = largestShown(state, sources);
  const statuses = new Map(sources.map((source) => [source, controller.status(source, now)]));
  state.liveCount.value = [...statuses.values()].reduce((sum, status) => sum + status.liveCount, 0);
  state.nearest.value = nearestOf(state, sources);
  state.feedBar.value = feedBarModel({ sources, status: (source) => statuses.get(source)!, liveCount: state.liveCount.value, isolated: false });
}

function applyQuarantine(state: StationsState, ids: ReadonlySet<string>): void {
  const hide = hiddenOf(state);
  for (const feature of state.quarantine.update(ids, displayed(state))) {
    if (hide.has(feature.id) || state.isolated) continue;
    if (state.quarantine.has(feature.id)) state.feed.remove(feature.id);
    else state.feed.queue(feature);
  }
}

function withOwn(state: StationsState, list: readonly StationSample[]): readonly StationSample[] {
  const own = state.options.ownSample?.() ?? null;
  return own && !state.quarantine.has(own.id) ? [...list, own] : list;
}

function roundFrame(state: StationsState) {
  const { preferences, samples } = state;
  return {
    enabled: detectionEnabled(state),
    samples: withOwn(state, samples.value),
    smart: preferences.smartStationSelectionEnabled,
    warnings: state.options.warnings?.() ?? [],
    qualitySamples: buildQualitySamples(displayed(state), networkNow(), samples.value.map(frameSample)),
    thresholds: reactionThresholds(preferences.stationReactionAlerts),
  };
}

// A detection round's result: quarantine, reactions, alert bands, pulses and sounds.
function onRoundResult(state: StationsState, result: Parameters<Parameters<typeof createDetectionRound>[0]["onResult"]>[0]): void {
  if (state.paused || state.isolated) return;
  const { preferences, reactions, pulseMarkers, sounds } = state;
  applyQuarantine(state, result.quarantined);
  const covered = new Set([...result.covered, ...(state.options.coveredByWarnings?.() ?? [])]);
  const detectionOn = detectionEnabled(state);
  reactions.value = state.display.update(result.events, covered, reactionThresholds(preferences.stationReactionAlerts), detectionOn);
  const location = preferences.userMapLocation ?? null;
  const now = networkNow();
  const fired = state.bands.evaluate(reactions.value, preferences.stationReactionAlerts, location, now);
  pulseMarkers?.removeStations(covered);
  sounds.suppressStations(covered);
  const risen = state.active ? state.pulses.plan(reactions.value, now) : [];
  pulseMarkers?.show(risen);
  const pulse = loudestPulse(risen, reactions.value, preferences.stationReactionAlerts, reactionThresholds(preferences.stationReactionAlerts), location);
  sounds.update(fired, reactions.value, state.active, pulse);
  state.options.onBandResult?.(fired, reactions.value);
}

function shownFeatures(state: StationsState): StationFeature[] {
  const hide = hiddenOf(state);
  return displayed(state).filter((feature) => !hide.has(feature.id) && !state.quarantine.has(feature.id));
}

function clearReactions(state: StationsState): void {
  state.display.clear();
  state.reactions.value = [];
  state.bands.clear();
  state.pulses.clear();
  state.pulseMarkers?.clear();
  state.sounds.clear();
}

function showIsolatedReactions(state: StationsState, events: readonly ReactionEvent[]): void {
  if (!state.active || state.paused) return;
  state.reactions.value = state.display.update(events, new Set(), reactionThresholds(state.preferences.stationReactionAlerts), true);
  state.pulseMarkers?.show(state.pulses.plan(state.reactions.value, networkNow()));
}

function detailFeature(state: StationsState, id: string): StationFeature | null {
  const feature = state.controller.feature(id) ?? state.extra.get(id);
  const open = detailStaysOpen({ feature, hidden: hiddenOf(state), quarantined: state.quarantine.set(), sources: new Set(feedSettings(state).sources) });
  return open ? feature! : null;
}

function setActive(state: StationsState, value: boolean): void {
  if (state.disposed || value === state.active) return;
  state.active = value;
  state.controller.setActive(value);
  state.display.setPaused(!value || state.paused);
  if (!value) state.pulseMarkers?.clear();
  if (value) state.feed.resume();
}

function applyExtraStations(state: StationsState, changed: readonly StationFeature[], removed: readonly string[]): void {
  if (state.disposed) return;
  const hide = hiddenOf(state);
  for (const feature of changed) {
    state.extra.set(feature.id, feature);
    if (state.isolated) continue;
    placeOnMap(state, feature, hide);
  }
  for (const id of removed) {
    state.extra.delete(id);
    if (!state.isolated) state.feed.remove(id);
  }
}

function runQualityPass(state: StationsState): void {
  const client = state.options.detection;
  if (state.disposed || !client || !state.preferences.smartStationSelectionEnabled) return;
  const now = networkNow();
  const frame = { kind: "quality" as const, observedAt: now, smart: true as const, qualitySamples: buildQualitySamples(displayed(state), now, state.samples.value.map(frameSample)) };
  client.run(frame, true, (result) => {
    if (!state.disposed) applyQuarantine(state, result.quarantined);
  });
}

function setPaused(state: StationsState, value: boolean): void {
  if (state.disposed || value === state.paused) return;
  state.paused = value;
  state.display.setPaused(value || !state.active);
  if (value) {
    state.pulseMarkers?.clear();
    return;
  }
  state.feed.resume();
  refreshSamples(state);
  if (!state.isolated) state.round?.runNow();
}

function isolate(state: StationsState, next: IsolatedStations | null): void {
  if (state.disposed || (next === null && state.isolated === null)) return;
  const { feed, controller, round } = state;
  const before = state.isolated;
  state.isolated = next;
  if (next === null) {
    clearReactions(state);
    feed.replaceAll(shownFeatures(state));
    controller.setIsolated(false);
    refreshSamples(state);
    round?.runNow();
    return;
  }
  if (before === null) {
    controller.setIsolated(true);
    // Results of rounds still in flight belong to the live stations.
    round?.reset();
    clearReactions(state);
    feed.replaceAll(next.features);
  } else {
    const kept = new Set(next.features.map((feature) => feature.id));
    for (const feature of before.features) if (!kept.has(feature.id)) feed.remove(feature.id);
    for (const feature of next.features) feed.queue(feature);
  }
  showIsolatedReactions(state, next.events);
  refreshSamples(state);
}

function dispose(state: StationsState): void {
  if (state.disposed) return;
  state.disposed = true;
  state.map.off("idle", state.onIdle);
  state.sampleRefresh.stop();
  state.stopRedisplay?.();
  state.round?.dispose();
  state.controller.stop();
  state.display.dispose();
  state.feed.dispose();
  state.bands.clear();
  state.pulses.clear();
  state.pulseMarkers?.clear();
  state.sounds.clear();
}

// Starts the feeds, the sample refresh and the redisplay on settings changes.
function startStations(state: StationsState): void {
  const { controller } = state;
  state.sampleRefresh.start();
  if (state.isolated) {
    controller.setIsolated(true);
    // The shared map may still hold another page's stations.
    state.feed.replaceAll([]);
  }
  controller.start();
  // Every station of the lists reaches the map, with data or without (the layer rules decide what shows).
  controller.redisplay();
  state.stopRedisplay = watch([() => colourModeOf(state), () => feedSettings(state).showZeroIcons], () => controller.redisplay());
  refreshSamples(state);
}

export async function startObservationStations(map: MapboxMap, options: ObservationStationsOptions = {}): Promise<ObservationStations> {
  const { preferences } = useUiPreferences();
  const niedData = (await import("../../../../../data/nied-stations.json")).default;
  const nied = loadNiedStationList(niedData);
  const keys = options.keys ?? "observation";
  const quarantine = new StationQuarantine();
  const drawnStations = shallowRef(0);
  const onIdle = () => (drawnStations.value = state.shownStations);
  const feed: StationFeed = createStationFeed(map, {
    paused: () => !state.active || state.paused,
    onShown: (count) => {
      state.shownStations = count;
      map.off("idle", onIdle);
      map.once("idle", onIdle);
    },
  });
  const display: ReactionDisplay = createReactionDisplay(map as unknown as ReactionDisplayMap, { clock: networkNow });
  const bands = new ReactionBandState();
  const pulses = new RisePulsePlanner();
  const pulseMarkers = options.pulseMarker ? createRisePulseMarkers(options.pulseMarker) : null;
  const sounds = createReactionSounds({
    sound: getSoundPreferences,
    now: networkNow,
    reveal: revealMainWindowForReaction,
    notifyNewReaction: () => useAttentionStore().raise("earthquake", "notice", translateText("reactions.new")),
  });
  const controller = new StationFeedController({
    road: isDesktopApp() ? "desktop" : "web",
    nied,
    snet: [],
    lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() },
    endpoints: defaultStationFeedEndpoints(makerApiBaseUrl()),
    settings: () => feedSettings({ preferences, keys }),
    now: networkNow,
    onChange: (changed: StationFeature[], removed: string[]) => onStationsChanged(state, changed, removed),
  });

  const state: StationsState = {
    map,
    options,
    preferences,
    keys,
    samples: shallowRef<readonly StationSample[]>([]),
    reactions: shallowRef<readonly ReactionEvent[]>([]),
    liveCount: shallowRef(0),
    feedBar: shallowRef<FeedBarModel>({ count: "", entries: [] }),
    nearest: shallowRef<NearestStationCard>(nearestOf({ options, preferences, controller, quarantine }, [])),
    maximum: shallowRef<number | null>(null),
    drawnStations,
    shownStations: 0,
    extra: new Map(),
    quarantine,
    active: true,
    paused: false,
    disposed: false,
    isolated: options.isolated ? { features: [], events: [] } : null,
    feed,
    display,
    bands,
    pulses,
    pulseMarkers,
    sounds,
    controller,
    round: options.detection
      ? createDetectionRound({
          client: options.detection,
          now: networkNow,
          frame: () => roundFrame(state),
          onResult: (result) => onRoundResult(state, result),
        })
      : null,
    sampleRefresh: createPoller(
      () => {
        if (state.paused) return;
        refreshSamples(state);
        if (!state.isolated) state.round?.runNow();
      },
      { intervalMs: SAMPLE_REFRESH_MS, pauseWhenHidden: false, startAtOnce: false },
    ),
    stopRedisplay: null,
    onIdle,
  };
  startStations(state);

  return {
    samples: state.samples,
    reactions: state.reactions,
    liveCount: state.liveCount,
    feedBar: state.feedBar,
    drawnStations,
    maximum: state.maximum,
    nearest: state.nearest,
    statusLines: () => controller.statusLines(),
    quarantined: () => quarantine.set(),
    shownFeatures: () => shownFeatures(state),
    detailFeature: (id) => detailFeature(state, id),
    setActive: (value) => setActive(state, value),
    applyExtraStations: (changed, removed) => applyExtraStations(state, changed, removed),
    runQualityPass: () => runQualityPass(state),
    setPaused: (value) => setPaused(state, value),
    isolate: (next) => isolate(state, next),
    dispose: () => dispose(state),
  };
}
