// The automatic (self-detected) hypocentres on the observation map: the same
// wave drawing as official warnings under the "hyp" namespace, the camera
// that follows them, the labels with the solution's figures, and the cards
// and arrival countdown the page shows beside the map. Everything comes from
// the automatic report model; this layer only presents it.
import type { ArrivalCardInput } from "./arrival-card";
import type { StackCard } from "./card-stack-rotation";
import { isEventActive } from "../../seismic/eew-intensity-estimate";
import { metricColor } from "../../seismic/intensity-colors";
import { createFocusFollower, focusPadding, mapCanvasElement, type FocusCamera, type FocusFollower, type FocusMap, type Padding } from "../focus/focus-follower";
import { REACTION_LEVEL_COLORS, reactionLevelOf, type ReactionThresholds } from "../reactions/reaction-levels";
import { createEewWaveLayers, type WaveAppearance, type WaveEvent, type WaveLayerController, type WaveLayerOptions, type WaveMap } from "./eew-wave-layers";
import { createHypInformationLabels, type HypInformationLabels, type HypLabelReport } from "./hyp-information-labels";
import { focusEvents } from "./observation-eew-overlays";
import type { SurfaceArrivalStyle, SurfaceMarkerFactory } from "./surface-arrival-marker";
import { systemTimers } from "@/platform/timers";

const HYP_NAMESPACE = "hyp";
const AUTOMATIC_FOCUS_PADDING: Padding = { top: 80, bottom: 90, left: 48, right: 80 };
const AUTOMATIC_TICK_MS = 250;
const MAGNITUDE_FALLBACK_COLOR = "#F63C1A";

// One automatic report as the map draws it.
export interface AutomaticReport {
  // The report's event with its location; null while it has none.
  event: WaveEvent | null;
  label: HypLabelReport;
  // Motion intensities of the report's stations (a station may appear more than once).
  stationIntensities: readonly { stationId: string; intensity: number }[];
}

export interface AutomaticReportView {
  reports: readonly AutomaticReport[];
  cards: readonly StackCard[];
  arrival: ArrivalCardInput | null;
}

export interface AutomaticReportQuery {
  presentationTime: number;
  replay: boolean;
  enabled: boolean;
  appearance: WaveAppearance;
}

// The automatic report model's face towards the map.
export interface AutomaticReportModel {
  view(query: AutomaticReportQuery): AutomaticReportView;
}

// The live model until the automatic engine publishes reports: none.
export const NO_AUTOMATIC_REPORTS: AutomaticReportModel = {
  view: () => ({ reports: [], cards: [], arrival: null }),
};

interface AutomaticEewInputs {
  model: AutomaticReportModel;
  // The presentation time: the given time, else the replay time, else now.
  clock: () => number;
  replay: () => boolean;
  enabled: () => boolean;
  appearance: () => WaveAppearance;
  magnitudeColorEnabled: () => boolean;
  thresholds: () => ReactionThresholds;
  // Card numbers the view assigns by event id; else the card's position.
  cardNumbers: () => ReadonlyMap<string, number> | null;
  // Focusing allowed by the page and wanted by the preferences.
  followEnabled: () => boolean;
  surfaceArrivalStyle: () => SurfaceArrivalStyle;
  catPWaveEnabled: () => boolean;
  showLabels: () => boolean;
  updatesPaused: () => boolean;
  focusRoot?: () => HTMLElement | null;
  epicenterIconUrl: string;
  surfaceMarkers: SurfaceMarkerFactory;
  onView?: (view: AutomaticReportView) => void;
  waveOptions?: Pick<WaveLayerOptions, "requestFrame" | "cancelFrame" | "loadIcon" | "prefersReducedMotion" | "blinkClock">;
  setInterval?: (callback: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export type AutomaticEewMap = WaveMap & FocusMap;

// The reaction colour of the report's second-strongest station (its strongest
// reading per physical station); "weak" with fewer than two stations.
export function secondStationColor(report: AutomaticReport, thresholds: ReactionThresholds): string {
  const strongest = new Map<string, number>();
  for (const { stationId, intensity } of report.stationIntensities) {
    if (!Number.isFinite(intensity)) continue;
    strongest.set(stationId, Math.max(strongest.get(stationId) ?? -Infinity, intensity));
  }
  const values = [...strongest.values()].sort((a, b) => b - a);
  return REACTION_LEVEL_COLORS[values.length < 2 ? "weak" : reactionLevelOf(values[1]!, thresholds)];
}

// The events handed to the wave drawing: active located reports with their
// card numbers and, in the "srev" appearance, the reaction colours.
export function automaticWaveEvents(
  reports: readonly AutomaticReport[],
  now: number,
  options: { appearance: WaveAppearance; magnitudeColorEnabled: boolean; thresholds: ReactionThresholds; cardNumbers: ReadonlyMap<string, number> | null },
): WaveEvent[] {
  const active = reports.filter((report): report is AutomaticReport & { event: WaveEvent } => report.event !== null && isEventActive(report.event, now));
  return active.map((report, index) => {
    const event: WaveEvent = { ...report.event, cardNumber: options.cardNumbers?.get(report.event.id) ?? index + 1 };
    if (options.appearance === "srev") {
      const reaction = secondStationColor(report, options.thresholds);
      const s = options.magnitudeColorEnabled ? metricColor("magnitude", report.event.magnitude, MAGNITUDE_FALLBACK_COLOR) : reaction;
      event.waveColors = { p: reaction, s, epicenter: reaction };
    }
    return event;
  });
}

function eventsKey(events: readonly WaveEvent[]): string {
  return events
    .map((e) => `${e.id}|${e.latitude}|${e.longitude}|${e.depthKm}|${e.magnitude}|${e.originAt}|${e.cardNumber}|${e.waveColors?.p},${e.waveColors?.s}`)
    .join(";");
}

export interface AutomaticEewLayer {
  // Re-reads the model now (the timer does so every 250 ms).
  update(): void;
  dispose(): void;
}

export function createAutomaticEewLayer(map: AutomaticEewMap, inputs: AutomaticEewInputs): AutomaticEewLayer {
  const every = inputs.setInterval ?? systemTimers.setInterval;
  const stopEvery = inputs.clearInterval ?? systemTimers.clearInterval;
  const initial = map.getCenter();
  const defaultCamera: FocusCamera = { center: [initial.lng, initial.lat], zoom: map.getZoom() };
  let disposed = false;
  let appearance = inputs.appearance();
  let waves: WaveLayerController | null = null;
  let lastKey = "";
  let lastPaused = false;
  const labels: HypInformationLabels = createHypInformationLabels(inputs.surfaceMarkers);
  const follower: FocusFollower = createFocusFollower(map, {
    enabled: inputs.followEnabled(),
    getDefaultCamera: () => defaultCamera,
    getPadding: () => focusPadding(inputs.focusRoot?.() ?? null, mapCanvasElement(map), AUTOMATIC_FOCUS_PADDING),
    now: inputs.clock,
  });

  const build = () => {
    waves?.dispose();
    waves = createEewWaveLayers(map, inputs.epicenterIconUrl, inputs.surfaceMarkers, {
      namespace: HYP_NAMESPACE,
      clock: inputs.clock,
      appearance,
      ...inputs.waveOptions,
    });
    lastKey = "";
  };

  const update = () => {
    if (disposed) return;
    if (inputs.appearance() !== appearance) {
      appearance = inputs.appearance();
      build();
    }
    const now = inputs.clock();
    const paused = inputs.updatesPaused();
    const view = inputs.model.view({ presentationTime: now, replay: inputs.replay(), enabled: inputs.enabled(), appearance });
    inputs.onView?.(view);
    const events = automaticWaveEvents(view.reports, now, {
      appearance,
      magnitudeColorEnabled: inputs.magnitudeColorEnabled(),
      thresholds: inputs.thresholds(),
      cardNumbers: inputs.cardNumbers(),
    });
    waves!.setSurfaceArrivalStyle(inputs.surfaceArrivalStyle());
    if (paused !== lastPaused) {
      lastPaused = paused;
      waves!.setPaused(paused);
    }
    const key = eventsKey(events);
    if (!paused && key !== lastKey) {
      lastKey = key;
      waves!.setEvents(events);
    }
    follower.setEnabled(inputs.followEnabled() && !paused, now);
    if (!paused) {
      follower.tick(focusEvents(events, now), now);
    }
    labels.update(inputs.showLabels() ? view.reports.map((report) => report.label) : [], paused);
  };

  let catEars = inputs.catPWaveEnabled();
  build();
  waves!.setCatPWaveEnabled(catEars);
  const onStyle = () => {
    build();
    waves!.setCatPWaveEnabled(catEars);
    update();
  };
  map.on("style.load", onStyle);
  const timer = every(() => {
    if (inputs.catPWaveEnabled() !== catEars) {
      catEars = inputs.catPWaveEnabled();
      waves?.setCatPWaveEnabled(catEars);
    }
    update();
  }, AUTOMATIC_TICK_MS);
  update();

  return {
    update,
    dispose() {
      if (disposed) return;
      disposed = true;
      stopEvery(timer);
      map.off("style.load", onStyle);
      follower.dispose();
      labels.dispose();
      waves?.dispose();
      waves = null;
    },
  };
}
