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

export async function startObservationStations(map: MapboxMap, options: ObservationStationsOptions = {}): Promise<ObservationStations> {
  const { preferences } = useUiPreferences();
  const niedData = (await import("../../../../../data/nied-stations.json")).default;
  const nied = loadNiedStationList(niedData);
  const samples = shallowRef<readonly StationSample[]>([]);
  const reactions = shallowRef<readonly ReactionEvent[]>([]);
  const liveCount = shallowRef(0);
  const feedBar = shallowRef<FeedBarModel>({ count: "", entries: [] });
  const nearestOf = (sources: readonly StationSource[]) =>
    nearestStationCard(controller.features(), { location: preferences.userMapLocation ?? null, sources: new Set(sources), hidden: hidden(), quarantined: quarantine.set() });
  const keys = options.keys ?? "observation";
  const hidden = () => new Set<string>(options.hiddenStations?.() ?? preferences.stationMapSettings?.hiddenWolfx ?? []);
  const extra = new Map<string, StationFeature>();
  const displayed = () => [...controller.features(), ...extra.values()];
  const quarantine = new StationQuarantine();
  let active = true;
  let paused = false;
  let disposed = false;
  let isolated: IsolatedStations | null = options.isolated ? { features: [], events: [] } : null;
  const maximum = shallowRef<number | null>(null);

  const drawnStations = shallowRef(0);
  let shownStations = 0;
  const onIdle = () => (drawnStations.value = shownStations);
  const feed: StationFeed = createStationFeed(map, {
    paused: () => !active || paused,
    onShown: (count) => {
      shownStations = count;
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
  const colourMode = (): StationColorMode => preferences.stationColorMode ?? "intensity";

  const feedSettings = () => ({
    sources: enabledStationSources(stationSourceSettings(preferences, keys)),
    niedSource: stationMapPreference(preferences, keys, "niedStationSource"),
    colourMode: colourMode(),
    showZeroIcons: stationMapPreference(preferences, keys, "showStationIntensityZero"),
  });

  const controller = new StationFeedController({
    road: isDesktopApp() ? "desktop" : "web",
    nied,
    snet: [],
    lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() },
    endpoints: defaultStationFeedEndpoints(makerApiBaseUrl()),
    settings: feedSettings,
    now: networkNow,
    onChange: (changed: StationFeature[], removed: string[]) => {
      if (isolated) return;
      const hide = hidden();
      for (const feature of changed) {
        if (hide.has(feature.id) || quarantine.has(feature.id)) feed.remove(feature.id);
        else feed.queue(feature);
      }
      for (const id of removed) feed.remove(id);
      recordStationHistory(changed, networkNow());
      if (!paused) round?.schedule();
    },
  });

  const nearest = shallowRef<NearestStationCard>(nearestOf([]));
  const largestShown = (sources: readonly StationSource[]) => {
    const hide = hidden();
    const shown = controller.features().filter((feature) => !hide.has(feature.id) && !quarantine.has(feature.id));
    const mode = colourMode();
    return maximumStationValue(shown, mode, networksOfSources(sources), options.ownReading?.(mode) ?? null);
  };

  const refreshSamples = () => {
    if (disposed || !active || paused) return;
    const now = networkNow();
    if (isolated) {
      const shown = isolated.features;
      samples.value = stationSamples(shown, { now });
      maximum.value = maximumStationValue(shown, colourMode(), new Set(shown.map((feature) => feature.properties.stationNetwork ?? "")));
      return;
    }
    samples.value = stationSamples(controller.features(), { now, hidden: hidden(), quarantined: quarantine.set() });
    const sources = feedSettings().sources;
    maximum.value = largestShown(sources);
    const statuses = new Map(sources.map((source) => [source, controller.status(source, now)]));
    liveCount.value = [...statuses.values()].reduce((sum, status) => sum + status.liveCount, 0);
    nearest.value = nearestOf(sources);
    feedBar.value = feedBarModel({ sources, status: (source) => statuses.get(source)!, liveCount: liveCount.value, isolated: false });
  };

  const detectionEnabled = () => stationMapPreference(preferences, keys, "stationReactionDetectionEnabled");
  const applyQuarantine = (ids: ReadonlySet<string>) => {
    const hide = hidden();
    for (const feature of quarantine.update(ids, displayed())) {
      if (hide.has(feature.id) || isolated) continue;
      if (quarantine.has(feature.id)) feed.remove(feature.id);
      else feed.queue(feature);
    }
  };

  const round: DetectionRound | null = options.detection
    ? createDetectionRound({
        client: options.detection,
        now: networkNow,
        frame: () => ({
          enabled: detectionEnabled(),
          samples: withOwn(samples.value),
          smart: preferences.smartStationSelectionEnabled,
          warnings: options.warnings?.() ?? [],
          qualitySamples: buildQualitySamples(displayed(), networkNow(), samples.value.map(frameSample)),
          thresholds: reactionThresholds(preferences.stationReactionAlerts),
        }),
        onResult: (result) => {
          if (paused || isolated) return;
          applyQuarantine(result.quarantined);
          const covered = new Set([...result.covered, ...(options.coveredByWarnings?.() ?? [])]);
          const detectionOn = detectionEnabled();
          reactions.value = display.update(result.events, covered, reactionThresholds(preferences.stationReactionAlerts), detectionOn);
          const location = preferences.userMapLocation ?? null;
          const now = networkNow();
          const fired = bands.evaluate(reactions.value, preferences.stationReactionAlerts, location, now);
          pulseMarkers?.removeStations(covered);
          sounds.suppressStations(covered);
          const risen = active ? pulses.plan(reactions.value, now) : [];
          pulseMarkers?.show(risen);
          const pulse = loudestPulse(risen, reactions.value, preferences.stationReactionAlerts, reactionThresholds(preferences.stationReactionAlerts), location);
          sounds.update(fired, reactions.value, active, pulse);
          options.onBandResult?.(fired, reactions.value);
        },
      })
    : null;

  const withOwn = (list: readonly StationSample[]) => {
    const own = options.ownSample?.() ?? null;
    return own && !quarantine.has(own.id) ? [...list, own] : list;
  };

  const shownFeatures = () => {
    const hide = hidden();
    return displayed().filter((feature) => !hide.has(feature.id) && !quarantine.has(feature.id));
  };
  const clearReactions = () => {
    display.clear();
    reactions.value = [];
    bands.clear();
    pulses.clear();
    pulseMarkers?.clear();
    sounds.clear();
  };
  const showIsolatedReactions = (events: readonly ReactionEvent[]) => {
    if (!active || paused) return;
    reactions.value = display.update(events, new Set(), reactionThresholds(preferences.stationReactionAlerts), true);
    pulseMarkers?.show(pulses.plan(reactions.value, networkNow()));
  };

  const sampleRefresh = createPoller(
    () => {
      if (paused) return;
      refreshSamples();
      if (!isolated) round?.runNow();
    },
    { intervalMs: SAMPLE_REFRESH_MS, pauseWhenHidden: false, startAtOnce: false },
  );
  sampleRefresh.start();
  if (isolated) {
    controller.setIsolated(true);
    // The shared map may still hold another page's stations.
    feed.replaceAll([]);
  }
  controller.start();
  // Every station of the lists reaches the map, with data or without (the layer rules decide what shows).
  controller.redisplay();
  const stopRedisplay = watch([colourMode, () => feedSettings().showZeroIcons], () => controller.redisplay());
  refreshSamples();

  return {
    samples,
    reactions,
    liveCount,
    feedBar,
    drawnStations,
    maximum,
    nearest,
    statusLines: () => controller.statusLines(),
    quarantined: () => quarantine.set(),
    shownFeatures,
    detailFeature(id) {
      const feature = controller.feature(id) ?? extra.get(id);
      const open = detailStaysOpen({ feature, hidden: hidden(), quarantined: quarantine.set(), sources: new Set(feedSettings().sources) });
      return open ? feature! : null;
    },
    setActive(value) {
      if (disposed || value === active) return;
      active = value;
      controller.setActive(value);
      display.setPaused(!value || paused);
      if (!value) pulseMarkers?.clear();
      if (value) feed.resume();
    },
    applyExtraStations(changed, removed) {
      if (disposed) return;
      const hide = hidden();
      for (const feature of changed) {
        extra.set(feature.id, feature);
        if (isolated) continue;
        if (hide.has(feature.id) || quarantine.has(feature.id)) feed.remove(feature.id);
        else feed.queue(feature);
      }
      for (const id of removed) {
        extra.delete(id);
        if (!isolated) feed.remove(id);
      }
    },
    runQualityPass() {
      const client = options.detection;
      if (disposed || !client || !preferences.smartStationSelectionEnabled) return;
      const now = networkNow();
      const frame = { kind: "quality" as const, observedAt: now, smart: true as const, qualitySamples: buildQualitySamples(displayed(), now, samples.value.map(frameSample)) };
      client.run(frame, true, (result) => {
        if (!disposed) applyQuarantine(result.quarantined);
      });
    },
    setPaused(value) {
      if (disposed || value === paused) return;
      paused = value;
      display.setPaused(value || !active);
      if (value) {
        pulseMarkers?.clear();
        return;
      }
      feed.resume();
      refreshSamples();
      if (!isolated) round?.runNow();
    },
    isolate(next) {
      if (disposed || (next === null && isolated === null)) return;
      const before = isolated;
      isolated = next;
      if (next === null) {
        clearReactions();
        feed.replaceAll(shownFeatures());
        controller.setIsolated(false);
        refreshSamples();
        round?.runNow();
        return;
      }
      if (before === null) {
        controller.setIsolated(true);
        // Results of rounds still in flight belong to the live stations.
        round?.reset();
        clearReactions();
        feed.replaceAll(next.features);
      } else {
        const kept = new Set(next.features.map((feature) => feature.id));
        for (const feature of before.features) if (!kept.has(feature.id)) feed.remove(feature.id);
        for (const feature of next.features) feed.queue(feature);
      }
      showIsolatedReactions(next.events);
      refreshSamples();
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      map.off("idle", onIdle);
      sampleRefresh.stop();
      stopRedisplay();
      round?.dispose();
      controller.stop();
      display.dispose();
      feed.dispose();
      bands.clear();
      pulses.clear();
      pulseMarkers?.clear();
      sounds.clear();
    },
  };
}
