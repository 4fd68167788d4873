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

const SLIM_STATION_PROPERTIES = [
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

// The map's feature state of the source's stations (the dot colour). A flush
// hands over all its colours at once: one call per station costs the map's
// checks and a render request for every station.
export interface StationPaintState {
  setColors(ids: readonly StationFeatureId[], colors: readonly unknown[]): void;
  clear(id: StationFeatureId): void;
}

// What the map shows of one station: the feature its source holds (as it was
// sent), the values compared against a station's next ones in one fixed
// shape, and the colour drawn: its feature state when `held`, else the sent
// property.
interface SlimRecord {
  feature: Feature<Point> & { properties: Record<string, unknown> };
  values: ShownValues;
  longitude: number;
  latitude: number;
  color: unknown;
  held: boolean;
}

// Every display property but the id, each read by name: a flush compares
// thousands of stations, and a read by name is many times cheaper than one by
// a key taken from a list.
class ShownValues {
  readonly hazard: unknown;
  readonly kind: unknown;
  readonly title: unknown;
  readonly stationNetwork: unknown;
  readonly hasData: unknown;
  readonly hasDisplayData: unknown;
  readonly isSuspended: unknown;
  readonly stationColor: unknown;
  readonly instrumentalIntensity: unknown;
  readonly stationIcon: unknown;
  readonly stationMacroIcon: unknown;
  readonly stationMetricLabel: unknown;
  readonly rawIntensityLabel: unknown;
  readonly acceleration: unknown;
  readonly surfaceIntensity: unknown;
  readonly undergroundIntensity: unknown;
  readonly waterDepth: unknown;

  constructor(properties: Record<string, unknown>) {
    this.hazard = properties["hazard"];
    this.kind = properties["kind"];
    this.title = properties["title"];
    this.stationNetwork = properties["stationNetwork"];
    this.hasData = properties["hasData"];
    this.hasDisplayData = properties["hasDisplayData"];
    this.isSuspended = properties["isSuspended"];
    this.stationColor = properties["stationColor"];
    this.instrumentalIntensity = properties["instrumentalIntensity"];
    this.stationIcon = properties["stationIcon"];
    this.stationMacroIcon = properties["stationMacroIcon"];
    this.stationMetricLabel = properties["stationMetricLabel"];
    this.rawIntensityLabel = properties["rawIntensityLabel"];
    this.acceleration = properties["acceleration"];
    this.surfaceIntensity = properties["surfaceIntensity"];
    this.undergroundIntensity = properties["undergroundIntensity"];
    this.waterDepth = properties["waterDepth"];
  }

  // What the layers filter on or lay out at once: all but the colour, the
  // drawing order and the label texts.
  sameLayout(next: Record<string, unknown>): boolean {
    return (
      this.hazard === next["hazard"] &&
      this.kind === next["kind"] &&
      this.title === next["title"] &&
      this.stationNetwork === next["stationNetwork"] &&
      this.hasData === next["hasData"] &&
      this.hasDisplayData === next["hasDisplayData"] &&
      this.isSuspended === next["isSuspended"] &&
      this.stationIcon === next["stationIcon"] &&
      this.stationMacroIcon === next["stationMacroIcon"] &&
      this.waterDepth === next["waterDepth"]
    );
  }

  // What only the drawing order and the label texts read: these follow a
  // batch at a time.
  sameTexts(next: Record<string, unknown>): boolean {
    return (
      this.instrumentalIntensity === next["instrumentalIntensity"] &&
      this.stationMetricLabel === next["stationMetricLabel"] &&
      this.rawIntensityLabel === next["rawIntensityLabel"] &&
      this.acceleration === next["acceleration"] &&
      this.surfaceIntensity === next["surfaceIntensity"] &&
      this.undergroundIntensity === next["undergroundIntensity"]
    );
  }
}

function slimFeature(feature: LocatedStation): SlimRecord {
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
  const values = new ShownValues(properties);
  return { feature: slim as SlimRecord["feature"], values, longitude, latitude, color: values.stationColor, held: false };
}

function samePlace(record: SlimRecord, feature: LocatedStation): boolean {
  const coordinates = feature.geometry.coordinates;
  return record.longitude === (coordinates[0] ?? 0) && record.latitude === (coordinates[1] ?? 0);
}

export interface StationSourceState {
  // What the source holds, per station, and the colour the map draws.
  slim: Map<StationFeatureId, SlimRecord>;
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
    state = { slim: new Map(), layoutWaiting: new Map(), catchUp: new Map() };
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
    slim.set(feature.properties.id, slimFeature(feature as LocatedStation));
  }
  source.setData({ type: "FeatureCollection", features: [...slim.values()].map((record) => record.feature) });
  const ids: StationFeatureId[] = [];
  const colors: unknown[] = [];
  for (const [id, record] of state.slim) {
    if (!record.held) continue;
    const next = slim.get(id);
    if (next?.values.stationColor === undefined || !paint) {
      paint?.clear(id);
      continue;
    }
    next.held = true;
    if (next.color !== record.color) {
      ids.push(id);
      colors.push(next.color);
    } else next.color = record.color;
  }
  if (ids.length > 0) paint?.setColors(ids, colors);
  state.slim = slim;
  state.layoutWaiting.clear();
  state.catchUp.clear();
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
  const paintIds: StationFeatureId[] = [];
  const paintColors: unknown[] = [];
  const paintColor = (id: StationFeatureId, record: SlimRecord, color: unknown) => {
    paintIds.push(id);
    paintColors.push(color);
    record.color = color;
    record.held = true;
  };
  const forget = (id: StationFeatureId) => {
    state.layoutWaiting.delete(id);
    state.catchUp.delete(id);
  };
  const sendNow = (id: StationFeatureId, located: LocatedStation, previous: SlimRecord | undefined) => {
    const record = slimFeature(located);
    // A colour held as feature state stays held (and keeps what it draws)
    // until the record is taken; the state is then set to the new colour.
    if (previous?.held) {
      record.held = true;
      if (record.color !== previous.color) paintColor(id, previous, record.color);
    }
    updates.push(record.feature);
    nextRecords.set(id, record);
  };
  const waiting = () => state.layoutWaiting.size > 0 || state.catchUp.size > 0;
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
    if (!previous || !samePlace(previous, located)) {
      // Joined or moved: its place and everything else go now.
      forget(id);
      sendNow(id, located, previous);
      continue;
    }
    const next = located.properties;
    if (!paint) {
      if (!previous.values.sameLayout(next) || !previous.values.sameTexts(next) || next["stationColor"] !== previous.color) {
        sendNow(id, located, previous);
      }
      continue;
    }
    const color = next["stationColor"];
    if (color !== previous.color) paintColor(id, previous, color);
    if (!previous.values.sameLayout(next)) {
      state.catchUp.delete(id);
      state.layoutWaiting.set(id, located);
    } else if (previous.values.sameTexts(next)) {
      if (waiting()) forget(id);
    } else if (state.layoutWaiting.has(id)) state.layoutWaiting.set(id, located);
    else state.catchUp.set(id, located);
  }
  // What layout still waits for fills the flush up to a batch: a flush with
  // many changes of its own (a feed's frame) leaves it to the free frames after.
  let room = CATCH_UP_BATCH - changedById.size;
  for (const queue of [state.layoutWaiting, state.catchUp]) {
    for (const [id, located] of queue) {
      if (room <= 0) break;
      if (nextRecords.has(id)) continue;
      sendNow(id, located, state.slim.get(id));
      room -= 1;
    }
  }
  if (paintIds.length > 0) paint?.setColors(paintIds, paintColors);
  const painted = paintIds.length;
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
    if (record) {
      const previous = state.slim.get(id);
      if (previous?.held) record.color = previous.color;
      state.slim.set(id, record);
    } else if (state.slim.get(id)?.held) {
      state.slim.delete(id);
      paint?.clear(id);
    } else state.slim.delete(id);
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
