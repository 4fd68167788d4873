// Station reactions on the map: the samples of the shown reaction events
// binned into one-degree cells in the strongest level's colour, blinking
// every 500 ms while events exist; stations inside an early warning's P front
// (+70 km) are left out, and the display clears 5 s after the last event.
import type { FeatureCollection, Polygon } from "geojson";
import type { ReactionEvent, ReactionSample } from "./reaction-bands";
import { REACTION_LEVEL_COLORS, type ReactionLevel, type ReactionThresholds, reactionLevelOf } from "./reaction-levels";
import { systemTimers } from "@/platform/timers";

const BLINK_MS = 500;
const CLEAR_AFTER_MS = 5_000;
const LEVELS: readonly ReactionLevel[] = ["weak", "detected", "strong"];

interface ReactionCell {
  west: number;
  south: number;
  east: number;
  north: number;
  level: ReactionLevel;
  eventIds: string[];
}

export interface ReactionDisplayMap {
  getSource(id: string): { setData(data: FeatureCollection): unknown } | undefined;
  getLayer(id: string): unknown;
  getPaintProperty(layer: string, name: string): unknown;
  setPaintProperty(layer: string, name: string, value: unknown): unknown;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function sampleValue(sample: ReactionSample & { reactionIntensity?: number | null }): number {
  return typeof sample.reactionIntensity === "number" && Number.isFinite(sample.reactionIntensity) ? sample.reactionIntensity : sample.intensity;
}

// Events without the covered stations' samples, their level lowered to what
// remains; events left empty are dropped.
function uncoveredEvents(events: readonly ReactionEvent[], covered: ReadonlySet<string>, thresholds: ReactionThresholds): ReactionEvent[] {
  const result: ReactionEvent[] = [];
  for (const event of events) {
    const samples = event.samples.filter((sample) => !covered.has(sample.id));
    if (samples.length === 0) continue;
    if (samples.length === event.samples.length) {
      result.push(event);
      continue;
    }
    const highest = Math.max(...samples.map((sample) => LEVELS.indexOf(reactionLevelOf(sampleValue(sample), thresholds))));
    const level = LEVELS[Math.min(highest, LEVELS.indexOf(event.level))]!;
    result.push({ ...event, level, samples });
  }
  return result;
}

export function reactionCells(events: readonly ReactionEvent[]): ReactionCell[] {
  const cells = new Map<string, ReactionCell>();
  for (const event of events) {
    for (const sample of event.samples) {
      const west = clamp(Math.floor(sample.longitude), -180, 179);
      const south = clamp(Math.floor(sample.latitude), -90, 89);
      const key = `${west}:${south}`;
      const cell = cells.get(key) ?? { west, south, east: west + 1, north: south + 1, level: "weak" as ReactionLevel, eventIds: [] };
      if (LEVELS.indexOf(event.level) > LEVELS.indexOf(cell.level)) cell.level = event.level;
      if (!cell.eventIds.includes(event.id)) cell.eventIds.push(event.id);
      cells.set(key, cell);
    }
  }
  return [...cells.values()].sort((a, b) => LEVELS.indexOf(a.level) - LEVELS.indexOf(b.level) || a.south - b.south || a.west - b.west);
}

function cellFeatures(cells: readonly ReactionCell[]): FeatureCollection<Polygon> {
  return {
    type: "FeatureCollection",
    features: cells.map((cell) => ({
      type: "Feature",
      id: `${cell.west}:${cell.south}`,
      properties: { level: cell.level, color: REACTION_LEVEL_COLORS[cell.level], eventIds: cell.eventIds.join(",") },
      geometry: {
        type: "Polygon",
        coordinates: [[[cell.west, cell.south], [cell.east, cell.south], [cell.east, cell.north], [cell.west, cell.north], [cell.west, cell.south]]],
      },
    })),
  };
}

interface ReactionDisplayOptions {
  namespace?: string;
  fillOpacity?: number;
  lineWidth?: number;
  clock: () => number;
  setInterval?: (callback: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export interface ReactionDisplay {
  // The round's events; `covered` are stations inside an early warning's P front.
  update(events: readonly ReactionEvent[], covered: ReadonlySet<string>, thresholds: ReactionThresholds, detectionOn: boolean): readonly ReactionEvent[];
  shown(): readonly ReactionEvent[];
  setPaused(paused: boolean): void;
  clear(): void;
  dispose(): void;
}

export function createReactionDisplay(map: ReactionDisplayMap, options: ReactionDisplayOptions): ReactionDisplay {
  const namespace = options.namespace ?? "station-reaction";
  const fillLayer = `${namespace}-fill`;
  const lineLayer = `${namespace}-outline`;
  const fillOpacity = options.fillOpacity ?? 0.08;
  const every = options.setInterval ?? systemTimers.setInterval;
  const stopEvery = options.clearInterval ?? systemTimers.clearInterval;
  let shown: ReactionEvent[] = [];
  let lastEventAt = -Infinity;
  let json = "";
  let blink: unknown = null;
  let paused = false;
  let visible = true;

  // Each change of a paint property makes the map draw a frame: a value the
  // layer already has is left alone (the rounds without reactions ask for the
  // shown state every second). A layer added again with a new style still
  // gets its value on the next round.
  const setOpacity = (layer: string, name: string, value: number) => {
    if (map.getLayer(layer) && map.getPaintProperty(layer, name) !== value) map.setPaintProperty(layer, name, value);
  };
  const paint = (on: boolean) => {
    visible = on;
    setOpacity(fillLayer, "fill-opacity", on ? fillOpacity : 0);
    setOpacity(lineLayer, "line-opacity", on ? 0.94 : 0);
  };
  if (map.getLayer(fillLayer)) map.setPaintProperty(fillLayer, "fill-opacity-transition", { duration: 0, delay: 0 });
  if (map.getLayer(lineLayer)) {
    map.setPaintProperty(lineLayer, "line-opacity-transition", { duration: 0, delay: 0 });
    map.setPaintProperty(lineLayer, "line-width", options.lineWidth ?? 2.2);
  }
  paint(true);

  const write = () => {
    const data = cellFeatures(reactionCells(shown));
    const next = JSON.stringify(data);
    if (next === json) return;
    json = next;
    map.getSource(namespace)?.setData(data);
  };
  const stopBlink = () => {
    if (blink !== null) stopEvery(blink);
    blink = null;
    paint(true);
  };
  const startBlink = () => {
    if (blink !== null || paused || shown.length === 0) return;
    blink = every(() => paint(!visible), BLINK_MS);
  };
  const clear = () => {
    shown = [];
    lastEventAt = -Infinity;
    stopBlink();
    write();
  };

  return {
    update(events, covered, thresholds, detectionOn) {
      const now = options.clock();
      const remaining = uncoveredEvents(events, covered, thresholds);
      if (!detectionOn || (events.length > 0 && remaining.length === 0)) {
        clear();
        return shown;
      }
      if (remaining.length > 0) {
        shown = remaining;
        lastEventAt = now;
      } else if (shown.length > 0) {
        if (now - lastEventAt >= CLEAR_AFTER_MS) {
          clear();
          return shown;
        }
        shown = uncoveredEvents(shown, covered, thresholds);
      }
      write();
      if (shown.length > 0) startBlink();
      else stopBlink();
      return shown;
    },
    shown: () => shown,
    setPaused(value) {
      paused = value;
      if (value) stopBlink();
      else startBlink();
    },
    clear,
    dispose() {
      stopBlink();
      shown = [];
      json = "";
      map.getSource(namespace)?.setData({ type: "FeatureCollection", features: [] });
    },
  };
}
