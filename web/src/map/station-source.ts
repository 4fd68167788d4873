// Feeding station features to the map's "observations" source: only the
// display properties travel, and a slim copy of each sent feature is kept.
//
// A patch splits each changed station by what its change needs of the map:
// - stations that join, leave or move go to the source at once, as a partial
//   data update (which re-tiles them);
// - a new colour is paint: it goes at once to the station's feature state,
//   which the dot layers read before the property, and needs no re-tiling;
// - what only layout reads (feature state cannot reach it) follows through
//   the source in the flushes after, a batch at a time: first the icon and
//   what the layers filter on, then the drawing order and the label texts.
//   A frame in which every station changes value thus costs no re-tiling;
//   the frames between a feed's frames (a second apart) carry the rest.

import type { Feature, FeatureCollection, Point } from "geojson";

export const SLIM_STATION_PROPERTIES = [
  "id",
  "hazard",
  "kind",
  "title",
  "stationNetwork",
  "hasData",
  "hasDisplayData",
  "isSuspended",
  "stationColor",
  "instrumentalIntensity",
  "stationIcon",
  "stationMacroIcon",
  "stationMetricLabel",
  "rawIntensityLabel",
  "acceleration",
  "surfaceIntensity",
  "undergroundIntensity",
  "waterDepth",
] as const;

type SlimProperty = (typeof SLIM_STATION_PROPERTIES)[number];

// Drawn from feature state (the dot colour).
const PAINT_STATE_PROPERTY = "stationColor" satisfies SlimProperty;
// Read only by the sort keys and the label texts: sent a batch at a time.
const CATCH_UP_PROPERTIES: readonly SlimProperty[] = [
  "instrumentalIntensity",
  "stationMetricLabel",
  "rawIntensityLabel",
  "acceleration",
  "surfaceIntensity",
  "undergroundIntensity",
];
// Everything else the layers filter on or lay out at once.
const SOURCE_PROPERTIES: readonly SlimProperty[] = SLIM_STATION_PROPERTIES.filter(
  (key) => key !== "id" && key !== PAINT_STATE_PROPERTY && !CATCH_UP_PROPERTIES.includes(key),
);

// Stations whose layout follows in one flush.
const CATCH_UP_BATCH = 250;

export type StationFeatureId = string;

// A station feature as the map gets it; `geometry` null in a pending change means removal.
export interface StationFeatureLike {
  id?: string | number;
  type: "Feature";
  geometry: Point | null;
  properties: Record<string, unknown> & { id: string };
}

// What the partial update needs of a GeoJSON source (the map library's, or a test's).
export interface StationGeoJsonSource {
  setData(data: FeatureCollection): unknown;
  updateData(data: FeatureCollection): unknown;
  loaded?(): boolean;
}

// The map's feature state of the source's stations (the dot colour).
export interface StationPaintState {
  setColor(id: StationFeatureId, color: unknown): void;
  clear(id: StationFeatureId): void;
}

interface SlimRecord {
  feature: Feature<Point> & { properties: Record<string, unknown> };
}

function slimFeature(feature: StationFeatureLike & { geometry: Point }): SlimRecord {
  const properties: Record<string, unknown> = {};
  for (const key of SLIM_STATION_PROPERTIES) {
    const value = feature.properties[key];
    if (value !== undefined) properties[key] = value;
  }
  const [longitude = 0, latitude = 0] = feature.geometry.coordinates;
  const slim: Feature<Point> = {
    type: "Feature",
    id: feature.properties.id,
    geometry: { type: "Point", coordinates: [longitude, latitude] },
    properties,
  };
  return { feature: slim as SlimRecord["feature"] };
}

// Display properties are plain values, so comparing them one by one is exact.
// A slim copy holds no undefined value, so a missing key reads as undefined on both sides.
function sameValues(sent: Record<string, unknown>, next: Record<string, unknown>, keys: readonly SlimProperty[]): boolean {
  for (let index = 0; index < keys.length; index += 1) {
    const key = keys[index]!;
    if (sent[key] !== next[key]) return false;
  }
  return true;
}

function samePlace(record: SlimRecord, feature: LocatedStation): boolean {
  const coordinates = feature.geometry.coordinates;
  const at = record.feature.geometry.coordinates;
  return at[0] === (coordinates[0] ?? 0) && at[1] === (coordinates[1] ?? 0);
}

export interface StationSourceState {
  // What the source holds, per station.
  slim: Map<StationFeatureId, SlimRecord>;
  // Colours set as feature state (they override the sent property).
  painted: Map<StationFeatureId, unknown>;
  // Stations whose icon or filtered properties differ from what the source
  // holds, and those whose order or label texts do (each longest waiting
  // first): the latest feature of each.
  layoutWaiting: Map<StationFeatureId, LocatedStation>;
  catchUp: Map<StationFeatureId, LocatedStation>;
}

type LocatedStation = StationFeatureLike & { geometry: Point };

// Stations whose layout still waits to reach the source.
export function stationLayoutBacklog(state: StationSourceState): number {
  return state.layoutWaiting.size + state.catchUp.size;
}

const sourceStates = new WeakMap<object, StationSourceState>();

export function stationSourceState(source: object): StationSourceState {
  let state = sourceStates.get(source);
  if (!state) {
    state = { slim: new Map(), painted: new Map(), layoutWaiting: new Map(), catchUp: new Map() };
    sourceStates.set(source, state);
  }
  return state;
}

// Sets every feature at once and remembers what was sent. Colours held as
// feature state follow the new features (a state left behind would hide the
// new property until the source has taken it).
export function replaceStationSource(
  source: StationGeoJsonSource,
  features: readonly StationFeatureLike[],
  paint?: StationPaintState,
): void {
  const state = stationSourceState(source);
  const slim = new Map<StationFeatureId, SlimRecord>();
  for (const feature of features) {
    if (!feature.geometry) continue;
    slim.set(feature.properties.id, slimFeature(feature as StationFeatureLike & { geometry: Point }));
  }
  source.setData({ type: "FeatureCollection", features: [...slim.values()].map((record) => record.feature) });
  state.slim = slim;
  state.layoutWaiting.clear();
  state.catchUp.clear();
  for (const [id, color] of state.painted) {
    const next = slim.get(id)?.feature.properties[PAINT_STATE_PROPERTY];
    if (next === undefined || !paint) {
      paint?.clear(id);
      state.painted.delete(id);
    } else if (next !== color) {
      paint.setColor(id, next);
      state.painted.set(id, next);
    }
  }
}

export interface PatchOutcome {
  ok: boolean;
  // Features sent to the source (removals included); 0 when none.
  sent: number;
  // Stations whose colour went to feature state.
  painted: number;
  // Stations whose order or labels still wait to catch up (the caller flushes again).
  backlog: number;
}

// Sends the pending changes that differ from what the map shows. Colours go
// out at once as feature state. When the source cannot take its update (not
// loaded, or the update threw) the outcome is not ok and nothing sent to it
// is forgotten: the caller keeps `changedById` and tries again. Without
// `paint` every change goes through the source.
export function patchStationSource(
  source: StationGeoJsonSource,
  changedById: ReadonlyMap<StationFeatureId, StationFeatureLike>,
  paint?: StationPaintState,
): PatchOutcome {
  const state = stationSourceState(source);
  const updates: Feature[] = [];
  const nextRecords = new Map<StationFeatureId, SlimRecord | null>();
  let painted = 0;
  const paintColor = (id: StationFeatureId, color: unknown) => {
    paint!.setColor(id, color);
    state.painted.set(id, color);
    painted += 1;
  };
  const forget = (id: StationFeatureId) => {
    state.layoutWaiting.delete(id);
    state.catchUp.delete(id);
  };
  const sendNow = (id: StationFeatureId, located: LocatedStation) => {
    const record = slimFeature(located);
    updates.push(record.feature);
    nextRecords.set(id, record);
  };
  for (const [id, feature] of changedById) {
    if (!feature.geometry) {
      forget(id);
      if (!state.slim.has(id)) continue;
      updates.push({ type: "Feature", id, geometry: null as never, properties: {} });
      nextRecords.set(id, null);
      continue;
    }
    const located = feature as LocatedStation;
    const previous = state.slim.get(id);
    const next = located.properties;
    const color = next[PAINT_STATE_PROPERTY];
    const held = state.painted.has(id);
    const shown = held ? state.painted.get(id) : previous?.feature.properties[PAINT_STATE_PROPERTY];
    if (!previous || !samePlace(previous, located)) {
      // Joined or moved: its place and everything else go now.
      forget(id);
      sendNow(id, located);
      if (held && color !== shown) paintColor(id, color);
      continue;
    }
    const sent = previous.feature.properties;
    const sameLayout = sameValues(sent, next, SOURCE_PROPERTIES);
    const sameTexts = sameValues(sent, next, CATCH_UP_PROPERTIES);
    if (!paint) {
      if (!sameLayout || !sameTexts || color !== shown) sendNow(id, located);
      continue;
    }
    if (color !== shown) paintColor(id, color);
    if (!sameLayout) {
      state.catchUp.delete(id);
      state.layoutWaiting.set(id, located);
    } else if (sameTexts) {
      if (state.layoutWaiting.size > 0 || state.catchUp.size > 0) forget(id);
    } else if (state.layoutWaiting.has(id)) state.layoutWaiting.set(id, located);
    else state.catchUp.set(id, located);
  }
  // What layout still waits for fills the flush up to a batch: a flush with
  // many changes of its own (a feed's frame) leaves it to the free frames after.
  let room = CATCH_UP_BATCH - changedById.size;
  for (const waiting of [state.layoutWaiting, state.catchUp]) {
    for (const [id, located] of waiting) {
      if (room <= 0) break;
      if (nextRecords.has(id)) continue;
      sendNow(id, located);
      room -= 1;
    }
  }
  const outcome = (ok: boolean, sentCount: number): PatchOutcome => ({ ok, sent: sentCount, painted, backlog: stationLayoutBacklog(state) });
  if (updates.length === 0) return outcome(true, 0);
  if (source.loaded && !source.loaded()) return outcome(false, 0);
  try {
    source.updateData({ type: "FeatureCollection", features: updates });
  } catch {
    return outcome(false, 0);
  }
  for (const [id, record] of nextRecords) {
    forget(id);
    if (record) state.slim.set(id, record);
    else {
      state.slim.delete(id);
      if (state.painted.delete(id)) paint?.clear(id);
    }
  }
  return outcome(true, updates.length);
}

const lastGeoJsonText = new WeakMap<object, string>();

// Sets the data only when its JSON text differs from the last text set on that source.
export function updateGeoJsonIfChanged(source: { setData(data: never): unknown }, data: unknown): boolean {
  const text = JSON.stringify(data);
  if (lastGeoJsonText.get(source) === text) return false;
  source.setData(data as never);
  lastGeoJsonText.set(source, text);
  return true;
}
