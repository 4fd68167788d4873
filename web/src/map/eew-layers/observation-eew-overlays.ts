// What a warning adds to the observation map: the wave fronts with the
// surface-arrival markers, the regional intensity fill and the camera that
// follows the events, all fed from the page's current warning events. The
// page owns the cards; this owns everything drawn on the map itself.
import { waveRadii } from "../../seismic/eew-intensity-estimate";
import type { DisplayScale } from "../../seismic/intensity-scales";
import { canvasSettled, createFocusFollower, focusPadding, mapCanvasElement, type FocusCamera, type FocusEvent, type FocusFollower, type FocusMap, type Padding, type ReactionEvent } from "../focus/focus-follower";
import { createIntensityAreaOverlay, type IntensityAreaOverlay, type OverlayInputs, type OverlayMap, type OverlayStatus } from "../intensity-areas/intensity-area-overlay";
import type { AreaEvent, AreaStation } from "../intensity-areas/area-readings";
import { createEewWaveLayers, waveLayerIds, type WaveEvent, type WaveLayerController, type WaveLayerOptions, type WaveMap } from "./eew-wave-layers";
import { afterFirstWarningFrame, type FrameMap } from "./first-warning-frame";
import type { SurfaceArrivalStyle, SurfaceMarkerFactory } from "./surface-arrival-marker";
import { systemTimers } from "@/platform/timers";

const FOLLOW_TICK_MS = 250;

export type ObservationOverlayMap = WaveMap & OverlayMap & FocusMap & FrameMap;

interface ObservationEewInputs {
  events: () => readonly (WaveEvent & AreaEvent)[];
  officialForecast: OverlayInputs["officialForecast"];
  stations?: () => readonly AreaStation[];
  clock: () => number;
  intensityScale: () => DisplayScale;
  areaRadiusKm: () => number;
  followEnabled: () => boolean;
  // The map's mode (live, a replay, a simulation): a change starts the camera's following afresh.
  contextKey?: () => string;
  // Where the camera glides back once nothing is left to show, read at that moment.
  homeCamera: () => FocusCamera | null;
  // The room the followed camera leaves at the map's edges, before obstacles widen it.
  focusPadding: Padding;
  surfaceArrivalStyle: () => SurfaceArrivalStyle;
  catPWaveEnabled: () => boolean;
  // The element whose obstacles (cards, panels) the camera keeps clear of.
  focusRoot?: () => HTMLElement | null;
  // Whether the page's cards have been laid out for the events shown (the camera waits for them).
  cardsLaidOut?: () => boolean;
  // Each move of the following camera that has ended where it was going, with the ids of the events it frames.
  onFramed?: (eventIds: readonly string[]) => void;
  onAreaStatus?: (status: OverlayStatus) => void;
  epicenterIconUrl: string;
  surfaceMarkers: SurfaceMarkerFactory;
  // Tests: the wave layers' frame and icon hooks and the fill's area loader.
  waveOptions?: Pick<WaveLayerOptions, "requestFrame" | "cancelFrame" | "loadIcon" | "prefersReducedMotion" | "blinkClock">;
  areaLoader?: OverlayInputs["loader"];
  setInterval?: (callback: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export interface ObservationEewOverlays {
  // Called when the events, the preferences or the paused state change.
  refresh(): void;
  // The station reactions shown after a detection round, for the camera to keep in view.
  updateReactions(reactions: readonly ReactionEvent[]): void;
  setPaused(paused: boolean): void;
  areas: IntensityAreaOverlay;
  dispose(): void;
}

// The events as the focus follower reads them: epicentres and front radii now.
export function focusEvents(events: readonly WaveEvent[], now: number): FocusEvent[] {
  return events.map((event) => {
    const radii = waveRadii(event, now);
    return { id: event.id, longitude: event.longitude, latitude: event.latitude, pRadiusKm: radii.pRadiusKm, sRadiusKm: radii.sRadiusKm };
  });
}

export function createObservationEewOverlays(map: ObservationOverlayMap, inputs: ObservationEewInputs): ObservationEewOverlays {
  const every = inputs.setInterval ?? systemTimers.setInterval;
  const stopEvery = inputs.clearInterval ?? systemTimers.clearInterval;
  let paused = false;
  let disposed = false;

  const waves: WaveLayerController = createEewWaveLayers(map, inputs.epicenterIconUrl, inputs.surfaceMarkers, {
    clock: inputs.clock,
    ...inputs.waveOptions,
  });
  const areas = createIntensityAreaOverlay({
    officialForecast: inputs.officialForecast,
    clock: inputs.clock,
    intensityScale: inputs.intensityScale,
    radiusKm: inputs.areaRadiusKm,
    stations: inputs.stations ?? (() => []),
    events: inputs.events,
    onStatus: inputs.onAreaStatus,
    loader: inputs.areaLoader,
  });
  const follower: FocusFollower = createFocusFollower(map, {
    enabled: inputs.followEnabled(),
    getDefaultCamera: inputs.homeCamera,
    getAreaContext: () => areas.getCameraContext(),
    isOfficialEvent: () => true,
    contextKey: inputs.contextKey,
    getPadding: () => focusPadding(inputs.focusRoot?.() ?? null, mapCanvasElement(map), inputs.focusPadding),
    frameReady: () => canvasSettled(map) && (inputs.cardsLaidOut?.() ?? true),
    onFramed: inputs.onFramed,
    now: inputs.clock,
  });

  const refresh = () => {
    if (disposed) return;
    const events = [...inputs.events()];
    const now = inputs.clock();
    waves.setSurfaceArrivalStyle(inputs.surfaceArrivalStyle());
    waves.setCatPWaveEnabled(inputs.catPWaveEnabled());
    follower.setEnabled(inputs.followEnabled() && !paused, now);
    if (!paused) {
      waves.setEvents(events);
      follower.updateEvents(focusEvents(events, now), now);
    }
    areas.update();
  };
  const ticker = every(() => {
    if (!paused && !disposed) follower.tick(focusEvents(inputs.events(), inputs.clock()), inputs.clock());
  }, FOLLOW_TICK_MS);
  refresh();
  // The area files are large to fetch and hand to their worker: with a warning
  // current they load after its first frame, and its fill follows them.
  const waveSources = waveLayerIds();
  void afterFirstWarningFrame(map, inputs.events().length > 0, [waveSources.nativeSource, waveSources.geodesicSource]).then(() => {
    if (!disposed) void areas.start(map);
  });

  return {
    refresh,
    updateReactions(reactions) {
      if (!paused && !disposed) follower.updateReactions([...reactions], inputs.clock());
    },
    setPaused(value) {
      paused = value;
      waves.setPaused(value);
      areas.setPaused(value);
      refresh();
    },
    areas,
    dispose() {
      if (disposed) return;
      disposed = true;
      stopEvery(ticker);
      follower.dispose();
      waves.dispose();
      areas.dispose();
    },
  };
}
