// Station reactions in the Wenchuan replay: on each whole second of replay
// time the scene's station motion goes to a reaction detector running in the
// page, and what it finds is drawn with the reaction display under its own
// namespace (source and layers of its own), with rise pulses and the reaction
// alert cues. Time going backwards or a new scene starts the detector and the
// display afresh; pausing stops the blinking, pulses and cues.
import { createMotionEngine, type MotionEngine } from "@/seismic/detection/motion-engine";
import type { ReactionSample } from "@/seismic/detection/station-frames";
import type { WenchuanScene } from "@/replay/qwr-wenchuan";
import type { StationReactionAlerts } from "@/preferences/station-reaction-alerts";
import { mapEvents } from "../observation/detection-round";
import { ReactionBandState, type ReactionEvent } from "./reaction-bands";
import { createReactionDisplay, type ReactionDisplayMap } from "./reaction-display";
import { reactionThresholds } from "./reaction-levels";
import type { ReactionSounds } from "./reaction-sounds";
import { loudestPulse, RisePulsePlanner } from "./rise-pulses";
import { createRisePulseMarkers, type PulseMarkerFactory } from "./rise-pulse-markers";

const WENCHUAN_REACTION_NAMESPACE = "wenchuan-reaction";
const WENCHUAN_REACTION_FILL_LAYER = `${WENCHUAN_REACTION_NAMESPACE}-fill`;
const WENCHUAN_REACTION_OUTLINE_LAYER = `${WENCHUAN_REACTION_NAMESPACE}-outline`;
const FILL_OPACITY = 0.18;
const LINE_WIDTH = 2;

export type WenchuanReactionMap = ReactionDisplayMap & {
  addSource(id: string, source: Record<string, unknown>): unknown;
  addLayer(layer: Record<string, unknown>): unknown;
  removeLayer(id: string): unknown;
  removeSource(id: string): unknown;
  on(type: "style.load", listener: () => void): unknown;
  off(type: "style.load", listener: () => void): unknown;
};

interface WenchuanReactionOptions {
  alerts: () => StationReactionAlerts;
  location: () => { longitude: number; latitude: number } | null;
  pulseMarker?: PulseMarkerFactory;
  sounds?: ReactionSounds;
  engine?: MotionEngine;
}

export interface WenchuanReactionLayer {
  // Feeds the scene's motion of the whole second at or before `time`;
  // answers the reaction events shown.
  step(scene: WenchuanScene, time: number): readonly ReactionEvent[];
  setPaused(paused: boolean): void;
  dispose(): void;
}

// The scene's motion over the second before `second`, as the detector reads station samples.
function wenchuanReactionSamples(scene: WenchuanScene, second: number): ReactionSample[] {
  const labels = new Map(scene.sites.map((site) => [site.id, site.label]));
  return scene.motion(second).map((observation) => {
    const label = labels.get(observation.siteId) ?? observation.siteId;
    return {
      id: observation.siteId,
      label,
      region: label.split(" · ")[0]!,
      longitude: observation.longitude,
      latitude: observation.latitude,
      intensity: observation.intensity,
      pgaGal: observation.pgaGal,
      pgaObservedAt: observation.at,
      observedAt: observation.at,
    };
  });
}

function addLayers(map: WenchuanReactionMap): void {
  if (!map.getSource(WENCHUAN_REACTION_NAMESPACE)) map.addSource(WENCHUAN_REACTION_NAMESPACE, { type: "geojson", data: { type: "FeatureCollection", features: [] } });
  if (!map.getLayer(WENCHUAN_REACTION_FILL_LAYER)) {
    map.addLayer({ id: WENCHUAN_REACTION_FILL_LAYER, type: "fill", source: WENCHUAN_REACTION_NAMESPACE, paint: { "fill-color": ["coalesce", ["get", "color"], "#ff5a4f"], "fill-opacity": FILL_OPACITY } });
  }
  if (!map.getLayer(WENCHUAN_REACTION_OUTLINE_LAYER)) {
    map.addLayer({ id: WENCHUAN_REACTION_OUTLINE_LAYER, type: "line", source: WENCHUAN_REACTION_NAMESPACE, paint: { "line-color": ["coalesce", ["get", "color"], "#ff5a4f"], "line-width": LINE_WIDTH, "line-opacity": 0.94 } });
  }
}

export function createWenchuanReactionLayer(map: WenchuanReactionMap, options: WenchuanReactionOptions): WenchuanReactionLayer {
  addLayers(map);
  const engine = options.engine ?? createMotionEngine();
  // The display judges its 5 s clearing on the replay's time.
  let sceneTime = 0;
  const display = createReactionDisplay(map, { namespace: WENCHUAN_REACTION_NAMESPACE, fillOpacity: FILL_OPACITY, lineWidth: LINE_WIDTH, clock: () => sceneTime });
  const bands = new ReactionBandState();
  const pulses = new RisePulsePlanner();
  const markers = options.pulseMarker ? createRisePulseMarkers(options.pulseMarker) : null;
  let scene: WenchuanScene | null = null;
  let lastSecond: number | null = null;
  let shown: readonly ReactionEvent[] = [];
  let paused = false;
  let disposed = false;

  const restart = () => {
    engine.reset();
    display.clear();
    bands.clear();
    pulses.clear();
    markers?.clear();
    options.sounds?.clear();
    lastSecond = null;
    shown = [];
  };

  // A new style dropped the layers: they come back empty and detection starts over.
  const onStyle = () => {
    if (disposed) return;
    addLayers(map);
    restart();
  };
  map.on("style.load", onStyle);

  return {
    step(next, time) {
      if (disposed || !Number.isFinite(time)) return shown;
      const second = Math.floor(time / 1_000) * 1_000;
      if (next !== scene || (lastSecond !== null && second < lastSecond)) {
        scene = next;
        restart();
      }
      if (second === lastSecond || paused) return shown;
      lastSecond = second;
      sceneTime = second;
      const alerts = options.alerts();
      const thresholds = reactionThresholds(alerts);
      const events = mapEvents(engine.step({ enabled: true, samples: wenchuanReactionSamples(next, second), observedAt: second, warnings: [], smart: false, thresholds }));
      shown = display.update(events, new Set(), thresholds, true);
      const location = options.location();
      const fired = bands.evaluate(shown, alerts, location, second);
      const risen = pulses.plan(shown, second);
      markers?.show(risen);
      options.sounds?.update(fired, shown, true, loudestPulse(risen, shown, alerts, thresholds, location));
      return shown;
    },
    setPaused(value) {
      if (disposed || value === paused) return;
      paused = value;
      display.setPaused(value);
      if (value) {
        markers?.clear();
        options.sounds?.clear();
      }
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      map.off("style.load", onStyle);
      display.dispose();
      markers?.clear();
      options.sounds?.clear();
      for (const id of [WENCHUAN_REACTION_OUTLINE_LAYER, WENCHUAN_REACTION_FILL_LAYER]) if (map.getLayer(id)) map.removeLayer(id);
      if (map.getSource(WENCHUAN_REACTION_NAMESPACE)) map.removeSource(WENCHUAN_REACTION_NAMESPACE);
    },
  };
}
