// Feeding station features to the map's "observations" source: only the
// display properties travel, a slim copy of each sent feature is kept, and a
// patch sends only the features whose slim copy or position changed.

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

// Whether the map already has this feature as it would be sent now. Display
// properties are plain values, so comparing them one by one is exact.
function unchangedSinceSent(record: SlimRecord, feature: StationFeatureLike & { geometry: Point }): boolean {
  const sent = record.feature;
  const [longitude = 0, latitude = 0] = feature.geometry.coordinates;
  if (sent.geometry.coordinates[0] !== longitude || sent.geometry.coordinates[1] !== latitude) return false;
  for (const key of SLIM_STATION_PROPERTIES) {
    const value = feature.properties[key];
    if (value === undefined ? key in sent.properties : sent.properties[key] !== value) return false;
  }
  return true;
}

export interface StationSourceState {
  slim: Map<StationFeatureId, SlimRecord>;
}

const sourceStates = new WeakMap<object, StationSourceState>();

export function stationSourceState(source: object): StationSourceState {
  let state = sourceStates.get(source);
  if (!state) {
    state = { slim: new Map() };
    sourceStates.set(source, state);
  }
  return state;
}

// Sets every feature at once and remembers what was sent.
export function replaceStationSource(source: StationGeoJsonSource, features: readonly StationFeatureLike[]): void {
  const state = stationSourceState(source);
  const slim = new Map<StationFeatureId, SlimRecord>();
  for (const feature of features) {
    if (!feature.geometry) continue;
    slim.set(feature.properties.id, slimFeature(feature as StationFeatureLike & { geometry: Point }));
  }
  source.setData({ type: "FeatureCollection", features: [...slim.values()].map((record) => record.feature) });
  state.slim = slim;
}

export interface PatchOutcome {
  ok: boolean;
  // Features sent (removals included); 0 when nothing differed.
  sent: number;
}

// Sends the pending changes that differ from what the map has. On failure
// (source not loaded, or the update threw) nothing is forgotten: the caller
// keeps `changedById` and tries again.
export function patchStationSource(
  source: StationGeoJsonSource,
  changedById: ReadonlyMap<StationFeatureId, StationFeatureLike>,
): PatchOutcome {
  if (source.loaded && !source.loaded()) return { ok: false, sent: 0 };
  const state = stationSourceState(source);
  const updates: Feature[] = [];
  const nextRecords = new Map<StationFeatureId, SlimRecord | null>();
  for (const [id, feature] of changedById) {
    if (!feature.geometry) {
      if (!state.slim.has(id)) continue;
      updates.push({ type: "Feature", id, geometry: null as never, properties: {} });
      nextRecords.set(id, null);
      continue;
    }
    const located = feature as StationFeatureLike & { geometry: Point };
    const previous = state.slim.get(id);
    if (previous && unchangedSinceSent(previous, located)) continue;
    const record = slimFeature(located);
    updates.push(record.feature);
    nextRecords.set(id, record);
  }
  if (updates.length === 0) return { ok: true, sent: 0 };
  try {
    source.updateData({ type: "FeatureCollection", features: updates });
  } catch {
    return { ok: false, sent: 0 };
  }
  for (const [id, record] of nextRecords) {
    if (record) state.slim.set(id, record);
    else state.slim.delete(id);
  }
  return { ok: true, sent: updates.length };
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
