// What the engine asks the back end's estimator: the request it yields when
// an event needs a location, and the NativeHypInput built from it. Stations
// outside the estimator's region (115–155° E, 15–55° N) are dropped; a replay
// of a source further west is shifted east by a longitude offset first, and
// the answer is shifted back.
import type { NativeHypEstimate, NativeHypInput, NativeHypStation } from "../../platform/contracts";
import { engineDistanceKm } from "./engine-travel-times";

export interface HypRequestStation {
  id: string;
  // The station's source.
  network: string;
  longitude: number;
  latitude: number;
  // Time of the station's latest reading (ms).
  time: number;
  // The event's onset at this station, or null for a quiet one.
  onsetAt: number | null;
  weight: number | null;
}

export interface HypRequest {
  stations: HypRequestStation[];
  // The frame time D (ms).
  frameAt: number;
  previous: NativeHypEstimate | null;
  longitudeOffset: number;
}

const MAX_NATIVE_STATIONS = 2_000;
const WEST = 115;
const EAST = 155;
const SOUTH = 15;
const NORTH = 55;
const AHEAD_MS = 2_000;
const BEHIND_MS = 10_000;
const MAX_FIRST_ONSET_AGE_MS = 120_000;
const MIN_ONSET_SPAN_MS = 1_000;
const QUIET_REACH_KM = 1_500;
const MIN_EXTENT_KM = 5;

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function usable(station: HypRequestStation, frameAt: number): boolean {
  const { longitude, latitude, time, onsetAt } = station;
  return (
    typeof station.id === "string" &&
    station.id.length > 0 &&
    Number.isFinite(longitude) &&
    Number.isFinite(latitude) &&
    Number.isFinite(time) &&
    longitude >= WEST &&
    longitude <= EAST &&
    latitude >= SOUTH &&
    latitude <= NORTH &&
    time <= frameAt + AHEAD_MS &&
    time >= frameAt - BEHIND_MS &&
    (onsetAt === null || (Number.isFinite(onsetAt) && onsetAt <= time))
  );
}

function asNative(station: HypRequestStation, detected: boolean): NativeHypStation {
  return {
    longitude: station.longitude,
    latitude: station.latitude,
    onsetAt: detected ? station.onsetAt : null,
    weight: station.weight ?? null,
  };
}

// Distances are packed with the station's index into one number (km in
// micrometre steps above, index below), so a plain numeric sort orders them;
// stations at the same distance are then ordered by id.
const INDEX_SLOTS = 4_096;
const STEPS_PER_KM = 1e6;

// The quiet stations within reach of `first`, nearest first (ties by id), at most `room`.
function nearestQuiet(quiet: HypRequestStation[], first: HypRequestStation, room: number): HypRequestStation[] {
  if (quiet.length > INDEX_SLOTS || room <= 0) {
    return quiet
      .map((station) => ({ station, km: engineDistanceKm(first.latitude, first.longitude, station.latitude, station.longitude) }))
      .filter((entry) => entry.km <= QUIET_REACH_KM)
      .sort((a, b) => a.km - b.km || byText(a.station.id, b.station.id))
      .slice(0, Math.max(0, room))
      .map((entry) => entry.station);
  }
  const keys = new Float64Array(quiet.length);
  let count = 0;
  quiet.forEach((station, index) => {
    const km = engineDistanceKm(first.latitude, first.longitude, station.latitude, station.longitude);
    if (km <= QUIET_REACH_KM) keys[count++] = Math.round(km * STEPS_PER_KM) * INDEX_SLOTS + index;
  });
  const sorted = keys.subarray(0, count).sort();
  const ordered: HypRequestStation[] = [];
  for (let start = 0; start < count && ordered.length < room; ) {
    const step = Math.floor(sorted[start]! / INDEX_SLOTS);
    let end = start + 1;
    while (end < count && Math.floor(sorted[end]! / INDEX_SLOTS) === step) end += 1;
    const run: HypRequestStation[] = [];
    for (let k = start; k < end; k += 1) run.push(quiet[sorted[k]! - step * INDEX_SLOTS]!);
    if (run.length > 1) run.sort((a, b) => byText(a.id, b.id));
    ordered.push(...run);
    start = end;
  }
  return ordered.slice(0, room);
}

// The estimator's input for a request, or null when the request does not
// carry enough evidence for a location.
export function buildNativeHypInput(request: HypRequest): NativeHypInput | null {
  const frameAt = request.frameAt;
  if (!Number.isFinite(frameAt)) return null;
  const offset = Number.isFinite(request.longitudeOffset) ? request.longitudeOffset : 0;
  // The usable stations, one per id: the last usable one (an unusable later
  // entry does not cancel it). Where it stood in the list does not matter
  // (both lists are sorted below).
  const byId = new Map<string, HypRequestStation>();
  for (const original of request.stations) {
    const station = offset === 0 ? original : { ...original, longitude: original.longitude + offset };
    if (usable(station, frameAt)) byId.set(station.id, station);
  }
  const detected: HypRequestStation[] = [];
  const quiet: HypRequestStation[] = [];
  for (const station of byId.values()) (station.onsetAt === null ? quiet : detected).push(station);
  detected.sort((a, b) => a.onsetAt! - b.onsetAt! || byText(a.id, b.id));

  const wolfx = detected.reduce((count, station) => count + (station.network === "wolfx" ? 1 : 0), 0);
  if ((detected.length < 4 && wolfx < 3) || detected.length > MAX_NATIVE_STATIONS) return null;
  const first = detected[0]!;
  const firstOnset = first.onsetAt!;
  if (!(frameAt - firstOnset < MAX_FIRST_ONSET_AGE_MS) || frameAt < firstOnset) return null;
  if (detected[detected.length - 1]!.onsetAt! - firstOnset < MIN_ONSET_SPAN_MS) return null;

  let extent = 0;
  for (const station of detected) extent = Math.max(extent, engineDistanceKm(first.latitude, first.longitude, station.latitude, station.longitude));
  if (!(extent >= MIN_EXTENT_KM)) return null;

  const near = nearestQuiet(quiet, first, MAX_NATIVE_STATIONS - detected.length);

  const previous = request.previous && offset !== 0 ? { ...request.previous, longitude: request.previous.longitude + offset } : request.previous;
  return {
    stations: [...detected.map((station) => asNative(station, true)), ...near.map((station) => asNative(station, false))],
    detectedCount: detected.length,
    extent,
    frameAt,
    previous: previous ?? null,
  };
}
