// The automatic magnitude of self-sensed events: per-second PGA peaks of every
// station, the S-wave window each station's peak is taken from, station
// magnitudes from an attenuation relation, and a robust median over them. The
// same PGA history answers whether a station shows a genuine local rise at an
// onset, whether PGA rose again (echo test), and whether shaking has decayed.
//
// Pure logic: no timers, no DOM; every call takes `now` (ms). Not thread-safe;
// one instance per engine.
import {
  MAGNITUDE_TYPE_DEEP,
  MAGNITUDE_TYPE_ORDINARY,
  type EvidenceItem,
  type HypEvent,
  type HypMode,
  type HypStation,
  type MagnitudeLocation,
  type MagnitudeRange,
  type MotionObservation,
} from "./records";
import { engineDistanceKm, engineTravelTimes } from "./engine-travel-times";
import {
  deepMagnitude,
  isDeepRegion,
  isDeepRelationStation,
  isKantoStation,
  ordinaryMagnitude,
  zhaoRange,
} from "./magnitude-relations";

const MAX_PGA_STATIONS = 4096;
const PGA_RING_SIZE = 96;
const HISTORY_MAX_AGE_MS = 90_000;
const PRUNE_EVERY_MS = 5_000;
const SAMPLE_AHEAD_MS = 2_000;
const SAMPLE_MAX_AGE_MS = 10_000;
const MAX_PEAKS = 2_000;
const MAX_STATION_MAGNITUDES = 16;
const MIN_STATION_MAGNITUDES = 4;
const ORDINARY_MAX_DEPTH_KM = 100;
const S_WINDOW_AFTER_MS = 30_000;
const KANTO_TAIL_MS = 3_000;

interface MagnitudeEstimate {
  magnitude: number;
  stationCount: number;
  // Only for deep events; otherwise the ordinary type applies.
  magnitudeType?: string;
  uncertainty: number;
  zhaoRange: MagnitudeRange | null;
}

type PgaRise = "yes" | "no" | "undecided";

interface DecaySummary {
  total: number;
  fresh: number;
  decayed: number;
  frameAt: number | null;
}

interface SWindow {
  start: number;
  end: number;
}

interface Sample {
  at: number;
  value: number;
}

interface Peak extends Sample {
  // Kanto stations of deep events: the latest sample time seen in the window.
  latestAt: number | null;
}

interface PgaHistory {
  input: MotionObservation;
  times: Float64Array;
  values: Float64Array;
  count: number;
  cursor: number;
  lastAt: number;
  excludedThrough: number;
}

interface EventMagnitudeState {
  peaks: Map<string, Peak>;
  selected: Map<string, Sample>;
}

interface StationMagnitude {
  station: HypStation;
  peak: Peak;
  magnitude: number;
  range: { low: number; high: number } | null;
}

const roundOne = (value: number) => Math.round(value * 10) / 10;

function median(sorted: number[]): number {
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

const medianOf = (values: number[]) => median([...values].sort((a, b) => a - b));

function historyKey(mode: HypMode, physicalId: string): string {
  return `${mode}:${physicalId}`;
}

// The time a PGA reading belongs to.
function pgaTime(observation: MotionObservation): number {
  return observation.pgaObservedAt ?? observation.observedAt;
}

function measuresPga(observation: MotionObservation): boolean {
  return observation.amplitudeKind === "instrument" || observation.amplitudeKind === "image";
}

// The hypocentre the magnitude is for: the accepted estimate, else the event's
// own position (published events).
function magnitudeLocation(event: HypEvent): MagnitudeLocation | null {
  const estimate = event.hypEstimate;
  if (estimate) {
    return { latitude: estimate.latitude, longitude: estimate.longitude, depthKm: estimate.depthKm, originAt: estimate.originAt };
  }
  const { latitude, longitude, depthKm, originAt } = event;
  if (latitude === null || longitude === null || depthKm === null || originAt === null) return null;
  return { latitude, longitude, depthKm, originAt };
}

// The S window of a station for a hypocentre: from a little before the S time
// (half the S−P time, at most 2 s) to 30 s after it; null without both times.
export function sWindow(coefficients: Float64Array, location: MagnitudeLocation, latitude: number, longitude: number): SWindow | null {
  const distanceKm = engineDistanceKm(location.latitude, location.longitude, latitude, longitude);
  const times = engineTravelTimes(coefficients, distanceKm, location.depthKm);
  if (times.p === null || times.s === null || !Number.isFinite(location.originAt)) return null;
  const lead = Math.min(2, Math.max(0, (times.s - times.p) / 2));
  return {
    start: location.originAt + (times.s - lead) * 1000,
    end: location.originAt + (times.s + S_WINDOW_AFTER_MS / 1000) * 1000,
  };
}

function evidenceStations(evidence: EvidenceItem[]): HypStation[] {
  const stations = new Map<string, HypStation>();
  for (const item of evidence) if (!stations.has(item.station.physicalId)) stations.set(item.station.physicalId, item.station);
  return [...stations.values()];
}

function sameRange(a: MagnitudeRange | null, b: MagnitudeRange | null): boolean {
  if (a === null || b === null) return a === b;
  return a.low === b.low && a.high === b.high && a.stationCount === b.stationCount;
}

function sameLocation(a: MagnitudeLocation | null, b: MagnitudeLocation | null): boolean {
  if (a === null || b === null) return false;
  return a.latitude === b.latitude && a.longitude === b.longitude && a.depthKm === b.depthKm && a.originAt === b.originAt;
}

// The magnitude fields of an event without a magnitude.
export const NO_MAGNITUDE = Object.freeze({
  magnitude: null,
  magnitudeType: null,
  magnitudeStationCount: null,
  magnitudeUncertainty: null,
  magnitudeZhaoRange: null,
  magnitudeCalculatedAt: null,
  magnitudeEstimateLocation: null,
  magnitudeRetained: false,
} as const);

function clearMagnitude(event: HypEvent): boolean {
  const hadAny = (Object.keys(NO_MAGNITUDE) as (keyof typeof NO_MAGNITUDE)[]).some((key) => event[key] !== NO_MAGNITUDE[key]);
  Object.assign(event, NO_MAGNITUDE);
  return hadAny;
}

// Stores an estimate on the event, or decides what becomes of its magnitude
// without one. Answers whether anything visible changed (the caller then
// raises the revision).
export function applyMagnitudeEstimate(event: HypEvent, estimate: MagnitudeEstimate | null, now: number): boolean {
  const location = magnitudeLocation(event);
  if (estimate) {
    const wasRetained = event.magnitudeRetained;
    event.magnitudeRetained = false;
    event.magnitudeCalculatedAt = now;
    event.magnitudeEstimateLocation = location;
    const type = estimate.magnitudeType ?? MAGNITUDE_TYPE_ORDINARY;
    if (
      event.magnitude === estimate.magnitude &&
      event.magnitudeType === type &&
      event.magnitudeStationCount === estimate.stationCount &&
      event.magnitudeUncertainty === estimate.uncertainty &&
      sameRange(event.magnitudeZhaoRange, estimate.zhaoRange)
    ) {
      return wasRetained;
    }
    event.magnitude = estimate.magnitude;
    event.magnitudeType = type;
    event.magnitudeStationCount = estimate.stationCount;
    event.magnitudeUncertainty = estimate.uncertainty;
    event.magnitudeZhaoRange = estimate.zhaoRange ? { ...estimate.zhaoRange } : null;
    return true;
  }
  const fits =
    location !== null &&
    Number.isFinite(location.depthKm) &&
    location.depthKm >= 0 &&
    (location.depthKm <= ORDINARY_MAX_DEPTH_KM ||
      (isDeepRegion(location.latitude, location.longitude, location.depthKm) && event.magnitudeType === MAGNITUDE_TYPE_DEEP)) &&
    sameLocation(event.magnitudeEstimateLocation, location);
  if (!fits) return clearMagnitude(event);
  if (event.magnitude === null || event.magnitudeRetained) return false;
  event.magnitudeRetained = true;
  return true;
}

export class AutomaticMagnitude {
  private readonly histories = new Map<string, PgaHistory>();
  private readonly events = new Map<string, EventMagnitudeState>();
  private lastPruneAt = Number.NEGATIVE_INFINITY;

  // `coefficients` answers the JMA2001 polynomial table, or null while it is
  // not loaded (no estimate then).
  constructor(private readonly coefficients: () => Float64Array | null) {}

  // Records the PGA sample of an observation, when it carries a measured one.
  ingest(observation: MotionObservation, now: number): void {
    this.prune(now, false);
    if (!measuresPga(observation) || observation.station.source === "snet") return;
    const value = observation.pgaGal;
    if (value === null || !Number.isFinite(value) || !(value > 0)) return;
    const at = pgaTime(observation);
    if (!Number.isFinite(at) || at > now + SAMPLE_AHEAD_MS || at < now - SAMPLE_MAX_AGE_MS) return;
    const key = historyKey(observation.mode, observation.station.physicalId);
    let history = this.histories.get(key);
    if (!history) {
      if (this.histories.size >= MAX_PGA_STATIONS) this.makeRoom(now);
      history = {
        input: observation,
        times: new Float64Array(PGA_RING_SIZE),
        values: new Float64Array(PGA_RING_SIZE),
        count: 0,
        cursor: 0,
        lastAt: Number.NEGATIVE_INFINITY,
        excludedThrough: Number.NEGATIVE_INFINITY,
      };
      this.histories.set(key, history);
    }
    history.input = observation;
    record(history, at, value);
  }

  // The magnitude of a located event from its evidence stations' S-window
  // peaks, or null when too few stations agree.
  estimate(event: HypEvent, inputs: Iterable<MotionObservation>, now: number): MagnitudeEstimate | null {
    const state = this.eventState(event.id);
    state.selected = new Map();
    const location = magnitudeLocation(event);
    if (!location || !Number.isFinite(location.depthKm)) return null;
    const deep = location.depthKm > ORDINARY_MAX_DEPTH_KM;
    if (deep && !isDeepRegion(location.latitude, location.longitude, location.depthKm)) return null;
    for (const input of inputs) this.ingest(input, now);
    const coefficients = this.coefficients();
    if (!coefficients) return null;

    const windows = new Map<string, SWindow>();
    for (const station of evidenceStations(event.evidence)) {
      const window = sWindow(coefficients, location, station.latitude, station.longitude);
      if (!window) {
        state.peaks.delete(station.physicalId);
        continue;
      }
      windows.set(station.physicalId, window);
      this.updatePeak(state, event.mode, station, window, deep, now);
    }
    const magnitudes = this.stationMagnitudes(state, event, location, windows, deep, now);
    return summarise(state, magnitudes, deep);
  }

  // Whether a station shows a genuine local PGA rise at an onset: "undecided"
  // for anything but image readings with a history, or with too little data.
  localPgaRise(observation: MotionObservation, onset: number, _now: number): PgaRise {
    if (observation.amplitudeKind !== "image") return "undecided";
    const history = this.histories.get(historyKey(observation.mode, observation.station.physicalId));
    if (!history) return "undecided";
    const baseline: number[] = [];
    let peak = 0;
    forEachSample(history, (at, value) => {
      if (at >= onset - 12_000 && at <= onset - 3_000) baseline.push(value);
      if (at >= onset - 2_000 && at <= onset + 5_000) peak = Math.max(peak, value);
    });
    if (baseline.length < 4 || peak === 0) return "undecided";
    return peak >= Math.max(0.1, 4 * medianOf(baseline)) ? "yes" : "no";
  }

  // Whether PGA rose again round an onset (used to tell a new event from an echo).
  hasRenewedPga(observation: MotionObservation, onset: number, now: number): boolean {
    const history = this.histories.get(historyKey(observation.mode, observation.station.physicalId));
    if (!history) return false;
    const baseline: number[] = [];
    let peak = 0;
    forEachSample(history, (at, value) => {
      if (at <= history.excludedThrough || at > now) return;
      if (at >= onset - 12_000 && at <= onset - 3_000) baseline.push(value);
      if (at >= onset - 3_000 && at <= onset + 12_000) peak = Math.max(peak, value);
    });
    if (peak > 0.3) return true;
    if (baseline.length < 3) return false;
    baseline.sort((a, b) => a - b);
    return peak >= Math.max(0.1, 5 * baseline[baseline.length >> 1]!);
  }

  // How many of the stations of the last accepted estimate still report, and
  // how many of those have calmed to half their peak 8 s or more after it.
  decay(event: HypEvent, inputs: Iterable<MotionObservation>, now: number): DecaySummary {
    const selected = this.events.get(event.id)?.selected ?? new Map<string, Sample>();
    const current = new Map<string, MotionObservation>();
    for (const input of inputs) if (input.mode === event.mode) current.set(input.station.physicalId, input);
    let fresh = 0;
    let decayed = 0;
    let frameAt: number | null = null;
    for (const [physicalId, peak] of selected) {
      const input = current.get(physicalId);
      if (!input || !measuresPga(input)) continue;
      const pga = input.pgaGal;
      const at = pgaTime(input);
      if (pga === null || !(pga >= 0) || !Number.isFinite(pga)) continue;
      if (!(at >= now - SAMPLE_MAX_AGE_MS && at <= now + SAMPLE_AHEAD_MS)) continue;
      fresh += 1;
      frameAt = frameAt === null ? at : Math.min(frameAt, at);
      if (at >= peak.at + 8_000 && pga <= peak.value / 2) decayed += 1;
    }
    return { total: selected.size, fresh, decayed, frameAt };
  }

  // Forgets stations entirely (both modes, every event).
  rejectStations(physicalIds: Iterable<string>): void {
    for (const physicalId of physicalIds) {
      this.histories.delete(historyKey("live", physicalId));
      this.histories.delete(historyKey("replay", physicalId));
      for (const state of this.events.values()) {
        state.peaks.delete(physicalId);
        state.selected.delete(physicalId);
      }
    }
  }

  // Ignores what stations have reported so far (both modes); later samples count.
  rejectPendingStations(physicalIds: Iterable<string>): void {
    for (const physicalId of physicalIds) {
      for (const mode of ["live", "replay"] as const) {
        const history = this.histories.get(historyKey(mode, physicalId));
        if (history) history.excludedThrough = history.lastAt;
      }
    }
  }

  // Keeps the per-event state of these events only.
  retain(eventIds: Iterable<string>): void {
    const keep = new Set(eventIds);
    for (const id of [...this.events.keys()]) if (!keep.has(id)) this.events.delete(id);
  }

  reset(): void {
    this.histories.clear();
    this.events.clear();
    this.lastPruneAt = Number.NEGATIVE_INFINITY;
  }

  // Number of station histories held (for tests and diagnostics).
  get stationCount(): number {
    return this.histories.size;
  }

  private eventState(eventId: string): EventMagnitudeState {
    let state = this.events.get(eventId);
    if (!state) {
      state = { peaks: new Map(), selected: new Map() };
      this.events.set(eventId, state);
    }
    return state;
  }

  private prune(now: number, force: boolean): void {
    if (!force && now - this.lastPruneAt < PRUNE_EVERY_MS) return;
    this.lastPruneAt = now;
    for (const [key, history] of this.histories) if (now - history.lastAt > HISTORY_MAX_AGE_MS) this.histories.delete(key);
  }

  // A full table drops stale histories, then the one silent longest.
  private makeRoom(now: number): void {
    this.prune(now, true);
    if (this.histories.size < MAX_PGA_STATIONS) return;
    let oldestKey: string | null = null;
    let oldestAt = Number.POSITIVE_INFINITY;
    for (const [key, history] of this.histories) {
      if (history.lastAt < oldestAt) {
        oldestAt = history.lastAt;
        oldestKey = key;
      }
    }
    if (oldestKey !== null) this.histories.delete(oldestKey);
  }

  private updatePeak(state: EventMagnitudeState, mode: HypMode, station: HypStation, window: SWindow, deep: boolean, now: number): void {
    let peak = state.peaks.get(station.physicalId) ?? null;
    if (peak && (peak.at < window.start || peak.at > window.end)) {
      state.peaks.delete(station.physicalId);
      peak = null;
    }
    const history = this.histories.get(historyKey(mode, station.physicalId));
    if (!history) return;
    const kanto = deep && isKantoStation(station.physicalId, station.latitude, station.longitude);
    const latest = kanto ? now : now + SAMPLE_AHEAD_MS;
    let best: Sample | null = null;
    let latestAt: number | null = null;
    forEachSample(history, (at, value) => {
      if (at < window.start || at > window.end || at <= history.excludedThrough) return;
      if (at < now - HISTORY_MAX_AGE_MS || at > latest) return;
      if (!best || value > best.value) best = { at, value };
      if (latestAt === null || at > latestAt) latestAt = at;
    });
    const found = best as Sample | null;
    if (!found && !peak) return;
    if (!peak) {
      if (state.peaks.size >= MAX_PEAKS) return;
      peak = { at: found!.at, value: found!.value, latestAt: null };
      state.peaks.set(station.physicalId, peak);
    } else if (found && found.value > peak.value) {
      peak.at = found.at;
      peak.value = found.value;
    }
    if (kanto && latestAt !== null) peak.latestAt = peak.latestAt === null ? latestAt : Math.max(peak.latestAt, latestAt);
  }

  private stationMagnitudes(
    state: EventMagnitudeState,
    event: HypEvent,
    location: MagnitudeLocation,
    windows: Map<string, SWindow>,
    deep: boolean,
    now: number,
  ): StationMagnitude[] {
    const candidates: { station: HypStation; peak: Peak; window: SWindow; distanceKm: number }[] = [];
    for (const station of evidenceStations(event.evidence)) {
      const peak = state.peaks.get(station.physicalId);
      const window = windows.get(station.physicalId);
      if (!peak || !window || peak.at < window.start || peak.at > window.end) continue;
      const distanceKm = engineDistanceKm(location.latitude, location.longitude, station.latitude, station.longitude);
      candidates.push({ station, peak, window, distanceKm });
    }
    candidates.sort((a, b) => a.distanceKm - b.distanceKm || (a.station.physicalId < b.station.physicalId ? -1 : a.station.physicalId > b.station.physicalId ? 1 : 0));

    const used: StationMagnitude[] = [];
    for (const { station, peak, window, distanceKm } of candidates) {
      const kanto = isKantoStation(station.physicalId, station.latitude, station.longitude);
      if (deep && kanto && !(now > window.end && peak.latestAt !== null && peak.latestAt >= window.end - KANTO_TAIL_MS)) continue;
      const hypocentralKm = Math.hypot(distanceKm, location.depthKm);
      const magnitude = deep
        ? isDeepRelationStation(station.physicalId, station.latitude, station.longitude)
          ? deepMagnitude(peak.value, hypocentralKm, kanto)
          : null
        : ordinaryMagnitude(peak.value, hypocentralKm, location.depthKm);
      if (magnitude === null) continue;
      if (used.some((other) => engineDistanceKm(other.station.latitude, other.station.longitude, station.latitude, station.longitude) < 1)) {
        continue;
      }
      const range = deep ? null : zhaoRange(peak.value, hypocentralKm, location.depthKm);
      used.push({ station, peak, magnitude, range });
      if (used.length >= MAX_STATION_MAGNITUDES) break;
    }
    return used;
  }
}

// Steps 5–10 of the estimate: the robust median of the station magnitudes.
function summarise(state: EventMagnitudeState, magnitudes: StationMagnitude[], deep: boolean): MagnitudeEstimate | null {
  if (magnitudes.length < MIN_STATION_MAGNITUDES) return null;
  const centre = medianOf(magnitudes.map((entry) => entry.magnitude));
  const spread = medianOf(magnitudes.map((entry) => Math.abs(entry.magnitude - centre)));
  const reach = Math.max(0.35, 3 * spread);
  const inliers = magnitudes.filter((entry) => Math.abs(entry.magnitude - centre) <= reach);
  if (inliers.length < MIN_STATION_MAGNITUDES || spread > 0.6) return null;
  for (const entry of inliers) state.selected.set(entry.station.physicalId, { at: entry.peak.at, value: entry.peak.value });

  const ranged = inliers.flatMap((entry) => (entry.range ? [entry.range] : []));
  const zhao: MagnitudeRange | null =
    ranged.length >= MIN_STATION_MAGNITUDES
      ? {
          low: roundOne(medianOf(ranged.map((range) => range.low))),
          high: roundOne(medianOf(ranged.map((range) => range.high))),
          stationCount: ranged.length,
        }
      : null;
  const magnitude = roundOne(medianOf(inliers.map((entry) => entry.magnitude)));
  const outside = zhao ? Math.max(0, zhao.low - magnitude, magnitude - zhao.high) : 0;
  const uncertainty = roundOne(Math.max(deep ? 0.8 : 0.5, roundOne(1.4826 * spread), outside));
  const estimate: MagnitudeEstimate = { magnitude, stationCount: inliers.length, uncertainty, zhaoRange: zhao };
  if (deep) estimate.magnitudeType = MAGNITUDE_TYPE_DEEP;
  return estimate;
}

// Visits the ring's samples, newest first.
function forEachSample(history: PgaHistory, visit: (at: number, value: number) => void): void {
  for (let offset = 1; offset <= history.count; offset += 1) {
    const index = (history.cursor - offset + PGA_RING_SIZE) % PGA_RING_SIZE;
    visit(history.times[index]!, history.values[index]!);
  }
}

// One sample into the ring: the peak per whole second.
function record(history: PgaHistory, at: number, value: number): void {
  if (!(at > history.lastAt)) return;
  if (history.count > 0 && Math.floor(at / 1000) === Math.floor(history.lastAt / 1000)) {
    const index = (history.cursor - 1 + PGA_RING_SIZE) % PGA_RING_SIZE;
    const lastExcluded = history.times[index]! <= history.excludedThrough;
    if (value > history.values[index]! || lastExcluded) {
      history.times[index] = at;
      history.values[index] = value;
    }
    history.lastAt = at;
    return;
  }
  history.times[history.cursor] = at;
  history.values[history.cursor] = value;
  history.cursor = (history.cursor + 1) % PGA_RING_SIZE;
  history.count = Math.min(PGA_RING_SIZE, history.count + 1);
  history.lastAt = at;
}
