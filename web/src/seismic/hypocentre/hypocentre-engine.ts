// The automatic hypocentre engine: station readings in, candidate earthquakes
// out. Each frame it runs the detector core over the current readings, turns
// the reacting stations into onsets, associates them into events, asks the
// estimator for a location where one is due, keeps each solution stable,
// grades it, estimates a magnitude and follows the shaking until the event is
// complete. Official warnings that explain an event supersede it.
//
// One engine per mode ("live" or "replay"). Pure logic with `now` passed in;
// the only wait is the estimator (`locate`), whose failure propagates to the
// caller and leaves the engine's state as far as the frame got. Not
// thread-safe: one caller at a time (the worker processes messages in order).
import type { NativeHypEstimate } from "../../platform/contracts";
import type { DirectPsGrid } from "../estimate/travel-time-tables";
import { DetectorCore } from "../detection/detector-core";
import type { ReactionSample } from "../detection/station-frames";
import { applyMagnitudeEstimate, AutomaticMagnitude } from "./automatic-magnitude";
import { isValidOfficialReference } from "./evidence-bundle";
import { engineDistanceKm, engineTravelTimes } from "./engine-travel-times";
import type { HypRequest, HypRequestStation } from "./native-input";
import { OfficialPresenter, MAX_OFFICIAL_REFERENCES } from "./official-presenter";
import type { EvidenceItem, HypEvent, HypMode, MotionObservation, OfficialReference } from "./records";
import {
  checkStability,
  explainedShare,
  isConsistentOnset,
  isGoodGrade,
  solutionMoved,
  solutionQuality,
} from "./solution-quality";
import { acceptedForMotion, evidenceWeight, isFresh, isFreshObservation, isValidStation, SOURCE_TABLE } from "./sources";
import { type Alternative, byText, clamp, distinctStations, type EventState, hasLocationEvidence, isOpen, kthNewest, laterOf, measuresPga, newEvent, RequestHash } from "./engine-bookkeeping";

export const MAX_ENGINE_INPUTS = 10_000;
export const MAX_ENGINE_EVENTS = 30;
export const EVENT_KEEP_MS = 3_600_000;
export const RETRACT_AFTER_MS = 120_000;
export const RETRACTION_REASON = "候选超时，未获得足够定位证据";
export const LOCATED_REASONS = Object.freeze([
  "SREV HYP 经验震源估算 · 台站上升时刻拟合",
  "P/S 为经验判别；深度与发震时间可能随新台站修订",
  "震级依据多站 PGA 衰减经验估算",
]);
const DETECTION_KEEP_MS = 1_200_000;
const CONSUMED_KEEP_MS = 1_200_000;
const MAX_CONSUMED = 20_000;
const ASSOCIATE_WINDOW_MS = 90_000;
const SAME_STATION_MS = 30_000;
const NEAR_EVIDENCE_KM = 100;
const FRAME_MAX_AGE_MS = 10_000;
const MAX_LOCATED_ONSET_AGE_MS = 120_000;
const REPLAY_LONGITUDE_OFFSET = 30;
const CONVERGED_STABLE_MS = 8_000;
const QUIET_COMPLETE_MS = 15_000;
const DATA_GAP_MS = 30_000;
const DECAY_COMPLETE_MS = 8_000;

export type Locator = (request: HypRequest) => Promise<NativeHypEstimate | null>;

export interface HypocentreEngineOptions {
  // The slot the engine serves; observations of another mode are dropped.
  mode: HypMode;
  // "live" for the live engine and for archive playback.
  kind: HypMode;
  locate: Locator;
  coefficients: () => Float64Array | null;
  directPs: () => DirectPsGrid | null;
}

export class HypocentreEngine {
  readonly mode: HypMode;
  readonly kind: HypMode;
  smartSelection = true;
  private readonly detector = new DetectorCore();
  private readonly magnitude: AutomaticMagnitude;
  private readonly presenter: OfficialPresenter;
  private readonly inputs = new Map<string, MotionObservation>();
  private readonly detections = new Map<string, EvidenceItem>();
  private readonly consumed = new Map<string, number>();
  private readonly states = new Map<string, EventState>();
  private readonly alternatives = new Map<string, Alternative>();
  private readonly released = new Set<string>();
  private events: HypEvent[] = [];
  private references: OfficialReference[] = [];
  private signals: Map<string, boolean> | null = null;
  // The request stations of this frame without onsets, and their hash.
  private frameStations: { stations: HypRequestStation[]; hash: number } | null = null;
  private serial = 0;

  constructor(private readonly options: HypocentreEngineOptions) {
    this.mode = options.mode;
    this.kind = options.kind;
    this.magnitude = new AutomaticMagnitude(options.coefficients);
    this.presenter = new OfficialPresenter(options.directPs);
  }

  get inputCount(): number {
    return this.inputs.size;
  }

  // Stations the quality selector has quarantined (by physical id).
  quarantinedStations(): Set<string> {
    return this.smartSelection ? this.detector.quarantinedStations() : new Set();
  }

  removeStation(id: string): void {
    for (const [physicalId, input] of this.inputs) {
      if (input.station.id !== id && physicalId !== id) continue;
      this.inputs.delete(physicalId);
      this.detections.delete(physicalId);
      this.detector.removeStation(physicalId);
    }
  }

  // Takes one reading; answers whether it was kept.
  ingest(observation: MotionObservation, now: number): boolean {
    if (!isValidStation(observation?.station)) return false;
    const source = observation.station.source;
    if (!acceptedForMotion(source, this.kind) || observation.mode !== this.mode) return false;
    if (!isFreshObservation(observation, now) || typeof observation.intensity !== "number" || !Number.isFinite(observation.intensity)) return false;
    const physicalId = observation.station.physicalId;
    const stored = this.inputs.get(physicalId);
    if (stored) {
      if (observation.observedAt < stored.observedAt) return false;
      if (observation.observedAt === stored.observedAt && !((observation.pgaObservedAt ?? -Infinity) > (stored.pgaObservedAt ?? -Infinity))) {
        return false;
      }
    }
    this.magnitude.ingest(observation, now);
    this.inputs.delete(physicalId);
    if (this.inputs.size >= MAX_ENGINE_INPUTS) this.inputs.delete(this.inputs.keys().next().value!);
    this.inputs.set(physicalId, observation);
    return true;
  }

  // Official warnings (live kind only): the references valid at `now`, the
  // last 64 of them; a cancelled one never supersedes again.
  official(reports: unknown, cancelledId: unknown, now: number): void {
    if (this.kind !== "live") return;
    if (typeof cancelledId === "string" && cancelledId.length > 0) {
      this.presenter.cancel(cancelledId);
      this.references = this.references.filter((reference) => reference.id !== cancelledId);
    }
    if (!Array.isArray(reports)) return;
    const valid = reports.slice(-MAX_OFFICIAL_REFERENCES * 4).filter((report): report is OfficialReference => isValidOfficialReference(report, now));
    this.references = valid.slice(-MAX_OFFICIAL_REFERENCES);
  }

  // One frame: detection, association, location, merging, magnitude and
  // completion at `now`. Answers the events to report.
  async advance(now: number): Promise<HypEvent[]> {
    for (const [physicalId, input] of this.inputs) if (!isFreshObservation(input, now)) this.inputs.delete(physicalId);
    this.signals = null;
    this.frameStations = null;
    this.detect(now);
    this.forgetConsumed(now);
    this.associate(now);
    const locatedNow = await this.locateDue(now);
    this.mergeLocated(now, locatedNow);
    this.examineAlternatives(now);
    this.estimateMagnitudes(now);
    this.closeFrame(now);
    return this.report(now);
  }

  // ------------------------------------------------------------ detection

  private detect(now: number): void {
    const samples: ReactionSample[] = [];
    for (const [physicalId, input] of this.inputs) {
      const sample: ReactionSample = {
        id: physicalId,
        label: input.station.label,
        longitude: input.station.longitude,
        latitude: input.station.latitude,
        intensity: input.intensity!,
        observedAt: input.observedAt,
        network: input.station.source,
      };
      if (measuresPga(input) && input.pgaGal !== null && Number.isFinite(input.pgaGal)) {
        sample.pgaGal = input.pgaGal;
        if (input.pgaObservedAt !== undefined) sample.pgaObservedAt = input.pgaObservedAt;
      }
      samples.push(sample);
    }
    const reacting = this.detector.ingest(samples, now, [], this.smartSelection, true);
    const listed = new Set(reacting.map((station) => station.sample.id));
    if (this.smartSelection) {
      const quarantined = this.detector.quarantinedStations();
      if (quarantined.size > 0) {
        for (const event of this.events) {
          const kept = event.evidence.filter((item) => !quarantined.has(item.station.physicalId));
          if (kept.length === event.evidence.length) continue;
          event.evidence = kept;
          this.touch(event, now);
        }
      }
      for (const physicalId of [...this.detections.keys()]) if (!listed.has(physicalId)) this.detections.delete(physicalId);
    }
    for (const station of reacting) {
      const physicalId = station.sample.id;
      const input = this.inputs.get(physicalId);
      if (!input || !Number.isFinite(station.onsetAt)) continue;
      const known = this.detections.get(physicalId);
      const active = this.signalActive(physicalId, input);
      if (known && known.observedAt === station.onsetAt) {
        known.motionSignalActive = active;
        continue;
      }
      const source = input.station.source;
      this.detections.set(physicalId, {
        id: `motion:${physicalId}:${station.onsetAt}`,
        station: input.station,
        observedAt: station.onsetAt,
        uncertaintySeconds: SOURCE_TABLE[source].onsetUncertaintySeconds,
        kind: "motion",
        weight: evidenceWeight(source),
        pick: null,
        motion: input,
        motionSignalActive: active,
      });
    }
    for (const [physicalId, item] of this.detections) if (now - item.observedAt > DETECTION_KEEP_MS) this.detections.delete(physicalId);
  }

  // Whether the detector sees an active signal at a station; without a flag
  // from it, an intensity of at least −0.2 counts.
  private signalActive(physicalId: string, input: MotionObservation): boolean {
    this.signals ??= new Map(this.detector.inspect().map((track) => [track.sample.id, track.signalActive]));
    const flag = this.signals.get(physicalId);
    return flag ?? (input.intensity ?? -Infinity) >= -0.2;
  }

  // ------------------------------------------------------------ association

  private forgetConsumed(now: number): void {
    for (const [id, at] of this.consumed) {
      if (now - at <= CONSUMED_KEEP_MS) break;
      this.consumed.delete(id);
    }
  }

  private consume(id: string, now: number): void {
    this.consumed.delete(id);
    this.consumed.set(id, now);
    while (this.consumed.size > MAX_CONSUMED) this.consumed.delete(this.consumed.keys().next().value!);
  }

  private consistent(estimate: NativeHypEstimate, item: EvidenceItem): boolean {
    return isConsistentOnset(this.options.coefficients(), estimate, item.station.latitude, item.station.longitude, item.observedAt);
  }

  private associate(now: number): void {
    const items = [...this.detections.values()]
      .filter((item) => now - item.observedAt <= ASSOCIATE_WINDOW_MS && !this.consumed.has(item.id))
      .sort((a, b) => a.observedAt - b.observedAt || byText(a.id, b.id));
    for (const item of items) this.associateItem(item, now);
  }

  private associateItem(item: EvidenceItem, now: number): void {
    if (this.events.some((event) => event.evidence.some((known) => known.id === item.id))) return this.consume(item.id, now);
    const explainedByClosed = this.events.some(
      (event) =>
        (event.status === "finalized" || event.status === "retracted") &&
        event.hypEstimate !== null &&
        item.observedAt - event.hypEstimate.firstOnsetAt <= MAX_LOCATED_ONSET_AGE_MS &&
        this.consistent(event.hypEstimate, item),
    );
    if (explainedByClosed) return this.consume(item.id, now);

    const matching = this.events.filter((event) => isOpen(event) && event.evidence.length > 0 && this.matches(event, item));
    if (this.laterPhase(item, matching, now)) {
      if (now - item.observedAt >= 8_000) this.consume(item.id, now);
      return;
    }
    matching.sort(
      (a, b) =>
        (a.hypFirstLocatedAt ?? Infinity) - (b.hypFirstLocatedAt ?? Infinity) ||
        a.firstDetectedAt - b.firstDetectedAt ||
        byText(a.id, b.id),
    );
    let target = matching[0];
    if (!target) {
      target = newEvent(`hyp:${this.kind}:${Math.round(now)}:${++this.serial}`, this.kind, now);
      this.events.push(target);
      this.states.set(target.id, this.freshState(now));
    } else {
      for (const other of matching.slice(1)) if (target.hypEstimate === null && other.hypEstimate === null) this.merge(target, other, now);
    }
    if (!target.evidence.some((known) => known.station.physicalId === item.station.physicalId)) {
      target.evidence = [...target.evidence, item].sort((a, b) => a.observedAt - b.observedAt || byText(a.id, b.id));
      this.touch(target, now);
    }
    this.consume(item.id, now);
  }

  private matches(event: HypEvent, item: EvidenceItem): boolean {
    const first = event.evidence[0]!.observedAt;
    const nearFirst = Math.abs(item.observedAt - first) <= ASSOCIATE_WINDOW_MS;
    if (nearFirst && event.evidence.some((known) => known.station.physicalId === item.station.physicalId && Math.abs(known.observedAt - item.observedAt) <= SAME_STATION_MS)) {
      return true;
    }
    if (event.hypEstimate) return this.consistent(event.hypEstimate, item);
    return (
      nearFirst &&
      event.evidence.some(
        (known) =>
          Math.abs(known.observedAt - item.observedAt) <= SAME_STATION_MS &&
          engineDistanceKm(known.station.latitude, known.station.longitude, item.station.latitude, item.station.longitude) <= NEAR_EVIDENCE_KM,
      )
    );
  }

  // A NIED onset inside the later phases of a large shallow event that shows
  // no genuine local PGA rise is that event's coda, not a new earthquake.
  private laterPhase(item: EvidenceItem, matching: HypEvent[], now: number): boolean {
    if (item.station.source !== "nied" || matching.some((event) => event.hypEstimate !== null)) return false;
    const coefficients = this.options.coefficients();
    if (!coefficients) return false;
    const inside = this.events.some((event) => {
      const estimate = event.hypEstimate;
      if (!estimate || event.supersededBy !== null || event.status === "retracted") return false;
      if (!(estimate.depthKm <= 80) || event.stationCount < 20 || !(estimate.firstOnsetAt <= item.observedAt - 30_000)) return false;
      const elapsed = (item.observedAt - estimate.originAt) / 1000;
      const km = engineDistanceKm(estimate.latitude, estimate.longitude, item.station.latitude, item.station.longitude);
      if (!(elapsed >= 0 && elapsed <= 600) || !(km <= 2_000)) return false;
      const times = engineTravelTimes(coefficients, km, estimate.depthKm);
      if (times.p === null || times.s === null) return false;
      return elapsed >= times.p - item.uncertaintySeconds && elapsed <= times.s + 90;
    });
    return inside && this.magnitude.localPgaRise(item.motion, item.observedAt, now) === "no";
  }

  private merge(survivor: HypEvent, absorbed: HypEvent, now: number): void {
    const have = distinctStations(survivor.evidence);
    const taken = absorbed.evidence.filter((item) => !have.has(item.station.physicalId));
    survivor.evidence = [...survivor.evidence, ...taken].sort((a, b) => a.observedAt - b.observedAt || byText(a.id, b.id));
    this.touch(survivor, now);
    absorbed.supersededBy = survivor.id;
    absorbed.status = "finalized";
    absorbed.revision += 1;
    absorbed.updatedAt = now;
  }

  // A visible change of the evidence.
  private touch(event: HypEvent, now: number): void {
    event.revision += 1;
    event.updatedAt = now;
    const state = this.state(event);
    state.evidenceChangedAt = now;
    const stations = distinctStations(event.evidence).size;
    if (stations - state.growthStations >= Math.max(3, Math.ceil(0.05 * stations))) {
      state.growthStations = stations;
      state.decayStart = null;
      state.decayFrame = null;
    }
  }

  private freshState(now: number): EventState {
    return {
      requestedAt: -Infinity,
      requestKey: null,
      stability: { series: [] },
      evidenceChangedAt: now,
      movedAt: -Infinity,
      locatedAt: null,
      growthStations: 0,
      decayStart: null,
      decayFrame: null,
      previousObservationAt: null,
    };
  }

  private state(event: HypEvent): EventState {
    let state = this.states.get(event.id);
    if (!state) {
      state = this.freshState(event.updatedAt);
      this.states.set(event.id, state);
    }
    return state;
  }

  // ------------------------------------------------------------ location

  private newestInputAt(physicalIds?: Set<string>): number {
    let newest = -Infinity;
    if (physicalIds) {
      for (const physicalId of physicalIds) newest = Math.max(newest, this.inputs.get(physicalId)?.observedAt ?? -Infinity);
    } else {
      for (const input of this.inputs.values()) newest = Math.max(newest, input.observedAt);
    }
    return newest;
  }

  private async locateDue(now: number): Promise<Set<string>> {
    const located = new Set<string>();
    const frameAt = Math.min(now, this.newestInputAt());
    const ordered = [...this.events].sort((a, b) => this.state(a).requestedAt - this.state(b).requestedAt);
    for (const event of ordered) {
      this.updateActivity(event, now);
      if (event.status !== "candidate") continue;
      if (!Number.isFinite(frameAt) || frameAt < now - FRAME_MAX_AGE_MS) continue;
      if (!this.wantsLocation(event, frameAt, now)) continue;
      const { request, key } = this.request(event, frameAt);
      const state = this.state(event);
      if (state.requestKey === key) continue;
      state.requestKey = key;
      state.requestedAt = now;
      const result = await this.options.locate(request);
      if (result && this.takeSolution(event, result, now)) located.add(event.id);
    }
    return located;
  }

  private wantsLocation(event: HypEvent, frameAt: number, now: number): boolean {
    if (!hasLocationEvidence(event.evidence)) return false;
    if (event.hypEstimate && event.hypEstimate.firstOnsetAt <= frameAt - MAX_LOCATED_ONSET_AGE_MS) return false;
    if (!this.due(event, now)) return false;
    return event.hypEstimate !== null || !this.isEcho(event, now);
  }

  // Location is due until the solution has converged: a good grade on enough
  // evidence that has stopped changing, and a solution that has stopped moving.
  private due(event: HypEvent, now: number): boolean {
    const estimate = event.hypEstimate;
    if (!estimate || event.hypLocationReview?.state === "pending" || event.evidence.length < 8) return true;
    if (!isGoodGrade(solutionQuality(this.options.coefficients(), estimate, event.evidence).grade)) return true;
    const state = this.state(event);
    return now - state.evidenceChangedAt < CONVERGED_STABLE_MS || now - state.movedAt < CONVERGED_STABLE_MS;
  }

  // Every station the detector accepts (the quality selector did not block
  // it): the quiet ones constrain the solution as much as the reacting ones
  // do. Built once a frame.
  private baseStations(): { stations: HypRequestStation[]; hash: number } {
    if (this.frameStations) return this.frameStations;
    const stations: HypRequestStation[] = [];
    const hash = new RequestHash();
    for (const [physicalId, input] of this.inputs) {
      if (!this.detector.acceptsStation(physicalId)) continue;
      const station: HypRequestStation = {
        id: physicalId,
        network: input.station.source,
        longitude: input.station.longitude,
        latitude: input.station.latitude,
        time: input.observedAt,
        onsetAt: null,
        weight: input.station.source === "kma" ? 0.75 : 1,
      };
      stations.push(station);
      hash.text(physicalId).number(station.longitude).number(station.latitude).number(station.time).number(station.weight);
    }
    this.frameStations = { stations, hash: hash.value };
    return this.frameStations;
  }

  // The request of an event and its key: (D, offset, stations with onsets).
  private request(event: HypEvent, frameAt: number): { request: HypRequest; key: number } {
    const onsets = new Map<string, number>();
    for (const item of event.evidence) {
      const known = onsets.get(item.station.physicalId);
      if (known === undefined || item.observedAt < known) onsets.set(item.station.physicalId, item.observedAt);
    }
    const base = this.baseStations();
    const stations = base.stations.map((station) => {
      const onsetAt = onsets.get(station.id);
      return onsetAt === undefined ? station : { ...station, onsetAt };
    });
    const allHistorical =
      this.kind === "replay" && event.evidence.length > 0 && event.evidence.every((item) => item.station.source === "historical-strong-motion");
    const longitudeOffset = allHistorical ? REPLAY_LONGITUDE_OFFSET : 0;
    const hash = new RequestHash().number(base.hash).number(frameAt).number(longitudeOffset);
    for (const station of stations) if (station.onsetAt !== null) hash.text(station.id).number(station.onsetAt);
    return { request: { stations, frameAt, previous: event.hypEstimate, longitudeOffset }, key: hash.value };
  }

  private takeSolution(event: HypEvent, result: NativeHypEstimate, now: number): boolean {
    const coefficients = this.options.coefficients();
    const state = this.state(event);
    const at = Math.min(now, this.newestInputAt(distinctStations(event.evidence)));
    const current = event.hypEstimate;
    const outcome = checkStability(state.stability, {
      current,
      currentRms: current ? solutionQuality(coefficients, current, event.evidence).rmsSeconds : null,
      firstLocatedAt: event.hypFirstLocatedAt,
      candidate: result,
      candidateRms: solutionQuality(coefficients, result, event.evidence).rmsSeconds,
      at: Number.isFinite(at) ? at : now,
    });
    event.hypLocationReview = outcome.review;
    if (!outcome.accepted) return false;
    const visible =
      !current ||
      current.latitude !== result.latitude ||
      current.longitude !== result.longitude ||
      current.depthKm !== result.depthKm ||
      current.originAt !== result.originAt ||
      current.stationCount !== result.stationCount;
    if (solutionMoved(current, result)) state.movedAt = now;
    event.hypEstimate = { ...result };
    event.hypFirstLocatedAt ??= now;
    state.locatedAt = now;
    this.updateActivity(event, now);
    if (visible) event.revision += 1;
    event.updatedAt = now;
    event.reasons = [...LOCATED_REASONS];
    return true;
  }

  // Suppresses locating a NIED-only group whose onsets repeat those of an
  // earlier shallow event at a steady delay with PGA far below the first
  // passage: a late echo of that event, not a new one.
  private isEcho(event: HypEvent, now: number): boolean {
    const items = event.evidence;
    if (items.length < 4 || !items.every((item) => item.kind === "motion" && item.station.source === "nied")) return false;
    return this.events.some((earlier) => {
      if (earlier === event || earlier.status === "retracted" || earlier.supersededBy !== null || !earlier.hypEstimate) return false;
      if (!(earlier.hypEstimate.depthKm <= 80)) return false;
      const lead = event.firstDetectedAt - earlier.firstDetectedAt;
      if (lead < 30_000 || lead > 120_000) return false;
      const before = new Map(earlier.evidence.map((item) => [item.station.physicalId, item]));
      const differences: number[] = [];
      let failures = 0;
      for (const item of items) {
        const old = before.get(item.station.physicalId);
        if (!old) continue;
        differences.push(item.observedAt - old.observedAt);
        if (!this.echoesAt(old, item, now)) failures += 1;
      }
      if (failures >= 3 || differences.length < 4) return false;
      const sorted = [...differences].sort((a, b) => a - b);
      const middle = sorted.length >> 1;
      const median = sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
      if (median < 30_000 || median > 120_000) return false;
      const close = differences.filter((difference) => Math.abs(difference - median) <= 6_000).length;
      return close >= 0.8 * items.length;
    });
  }

  private echoesAt(old: EvidenceItem, item: EvidenceItem, now: number): boolean {
    const measured = (motion: MotionObservation) =>
      motion.amplitudeKind === "image" &&
      motion.pgaGal !== null &&
      Number.isFinite(motion.pgaGal) &&
      Math.abs((motion.pgaObservedAt ?? motion.observedAt) - motion.observedAt) <= 3_000;
    if (!measured(old.motion) || !measured(item.motion)) return false;
    const oldPga = old.motion.pgaGal!;
    return item.motion.pgaGal! <= Math.min(0.3, oldPga / 4) && !this.magnitude.hasRenewedPga(item.motion, item.observedAt, now);
  }

  // ------------------------------------------------------------ merging

  private locatedOrder(): HypEvent[] {
    return this.events
      .filter((event) => isOpen(event) && event.hypEstimate !== null)
      .sort(
        (a, b) => a.hypFirstLocatedAt! - b.hypFirstLocatedAt! || a.firstDetectedAt - b.firstDetectedAt || byText(a.id, b.id),
      );
  }

  private mergeLocated(now: number, locatedNow: Set<string>): void {
    const coefficients = this.options.coefficients();
    const located = this.locatedOrder();
    for (let i = 0; i < located.length; i += 1) {
      const a = located[i]!;
      if (!isOpen(a)) continue;
      for (let j = i + 1; j < located.length; j += 1) {
        const b = located[j]!;
        if (!isOpen(b)) continue;
        const ea = a.hypEstimate!;
        const eb = b.hypEstimate!;
        const close =
          Math.abs(ea.originAt - eb.originAt) <= 20_000 && engineDistanceKm(ea.latitude, ea.longitude, eb.latitude, eb.longitude) <= 80;
        if (close && this.explainsShare(eb, a.evidence) && this.explainsShare(ea, b.evidence)) {
          this.alternatives.delete(b.id);
          this.merge(a, b, now);
          continue;
        }
        if (!this.alternatives.has(b.id) && !this.released.has(b.id) && locatedNow.has(b.id) && this.deepTwins(coefficients, a, b)) {
          const parentId = this.alternatives.get(a.id)?.parentId ?? a.id;
          this.alternatives.set(b.id, { parentId, examinedAt: b.updatedAt, separatedSince: null });
        }
      }
    }
  }

  // At least ⌈60 %⌉ of the items fit the estimate.
  private explainsShare(estimate: NativeHypEstimate, items: EvidenceItem[]): boolean {
    if (items.length === 0) return false;
    const needed = Math.ceil(0.6 * items.length);
    return items.filter((item) => this.consistent(estimate, item)).length >= needed;
  }

  // Two simultaneous groups that one deep source explains together: the
  // later one is held back as an alternative of the other.
  private deepTwins(coefficients: Float64Array | null, a: HypEvent, b: HypEvent): boolean {
    const ea = a.hypEstimate!;
    const eb = b.hypEstimate!;
    const deeper = ea.depthKm >= eb.depthKm ? ea : eb;
    if (!(deeper.depthKm >= 300) || Math.abs(ea.firstOnsetAt - eb.firstOnsetAt) > 6_000) return false;
    if (a.evidence.length < 4 || b.evidence.length < 4) return false;
    const aStations = distinctStations(a.evidence);
    if (b.evidence.some((item) => aStations.has(item.station.physicalId))) return false;
    if (explainedShare(coefficients, deeper, [...a.evidence, ...b.evidence]) < 0.9) return false;
    let pairs = 0;
    const used = new Set<string>();
    for (const left of a.evidence) {
      const partner = b.evidence.find(
        (right) =>
          !used.has(right.id) &&
          right.station.physicalId !== left.station.physicalId &&
          Math.abs(right.observedAt - left.observedAt) <= 3_000 &&
          engineDistanceKm(left.station.latitude, left.station.longitude, right.station.latitude, right.station.longitude) <= 30,
      );
      if (partner) {
        used.add(partner.id);
        pairs += 1;
      }
    }
    return pairs >= 3;
  }

  // Releases an alternative once the two events have stayed apart for 4 s.
  private examineAlternatives(now: number): void {
    const coefficients = this.options.coefficients();
    for (const [id, alternative] of this.alternatives) {
      const event = this.events.find((candidate) => candidate.id === id);
      const parent = this.events.find((candidate) => candidate.id === alternative.parentId);
      if (!event || !parent) {
        this.alternatives.delete(id);
        this.released.add(id);
        continue;
      }
      const newest = Math.max(event.updatedAt, parent.updatedAt);
      if (newest - alternative.examinedAt < 2_000 || event.evidence.length < 8 || parent.evidence.length < 8) continue;
      if (!event.hypEstimate || !parent.hypEstimate) continue;
      alternative.examinedAt = newest;
      const separated =
        explainedShare(coefficients, parent.hypEstimate, event.evidence) < 0.6 &&
        explainedShare(coefficients, event.hypEstimate, parent.evidence) < 0.6 &&
        explainedShare(coefficients, parent.hypEstimate, parent.evidence) >= 0.6 &&
        explainedShare(coefficients, event.hypEstimate, event.evidence) >= 0.6;
      if (!separated) {
        alternative.separatedSince = null;
        continue;
      }
      alternative.separatedSince ??= now;
      if (now - alternative.separatedSince >= 4_000) {
        this.alternatives.delete(id);
        this.released.add(id);
      }
    }
  }

  // ------------------------------------------------------------ activity and completion

  private nearInput(physicalId: string, now: number, frameAt: number): MotionObservation | null {
    const input = this.inputs.get(physicalId);
    if (!input) return null;
    const at = input.observedAt;
    return at <= now + 2_000 && at >= now - 10_000 && at >= frameAt - 3_000 ? input : null;
  }

  private updateActivity(event: HypEvent, now: number): void {
    if (event.status !== "candidate" || event.supersededBy !== null || !event.hypEstimate) return;
    const stations = distinctStations(event.evidence);
    let frameAt = -Infinity;
    for (const physicalId of stations) {
      const input = this.inputs.get(physicalId);
      if (input && isFresh(input.station.source, input.observedAt, now)) frameAt = Math.max(frameAt, input.observedAt);
    }
    frameAt = Number.isFinite(frameAt) ? Math.min(now, frameAt) : now;

    const evidenceIds = new Set(event.evidence.map((item) => item.id));
    const freshTimes: number[] = [];
    const activeTimes: number[] = [];
    for (const physicalId of stations) {
      const input = this.nearInput(physicalId, now, frameAt);
      if (!input || !Number.isFinite(input.intensity ?? NaN)) continue;
      freshTimes.push(input.observedAt);
      const detection = this.detections.get(physicalId);
      if (!detection) continue;
      const matches =
        evidenceIds.has(detection.id) ||
        event.evidence.some((item) => item.station.physicalId === physicalId && Math.abs(item.observedAt - detection.observedAt) <= SAME_STATION_MS);
      if (matches && detection.motionSignalActive) activeTimes.push(input.observedAt);
    }

    const peak = Math.max(event.hypPeakActiveStations ?? 0, activeTimes.length);
    event.hypPeakActiveStations = peak;
    const required = clamp(Math.ceil(peak / 4), 2, 6);
    if (activeTimes.length >= required) event.hypLastEvidenceAt = laterOf(event.hypLastEvidenceAt, kthNewest(activeTimes, required));

    const growth = event.evidence
      .filter(
        (item) =>
          item.observedAt > (event.hypLastGrowthAt ?? -Infinity) &&
          item.observedAt <= frameAt &&
          item.observedAt >= frameAt - 10_000 &&
          this.nearInput(item.station.physicalId, now, frameAt) !== null,
      )
      .map((item) => item.observedAt);
    const growthNeeded = clamp(Math.ceil(0.05 * event.evidence.length), 3, 6);
    if (growth.length >= growthNeeded) {
      event.hypLastGrowthAt = Math.max(...growth);
      event.hypLastEvidenceAt = laterOf(event.hypLastEvidenceAt, kthNewest(growth, growthNeeded));
    }

    const freshNeeded = Math.max(2, Math.ceil(0.8 * stations.size));
    const enoughFresh = freshTimes.length >= freshNeeded;
    if (enoughFresh) event.hypLastObservationAt = laterOf(event.hypLastObservationAt, kthNewest(freshTimes, freshNeeded));

    const growing = event.hypLastGrowthAt !== null && event.hypLastGrowthAt !== undefined && frameAt - event.hypLastGrowthAt < 10_000;
    const activity = activeTimes.length >= required || growing ? "active" : enoughFresh ? "quiet" : "data-gap";
    const state = this.state(event);
    const observedAt = event.hypLastObservationAt ?? null;
    if (activity === "quiet" && observedAt !== null) {
      const jumped = state.previousObservationAt !== null && observedAt - state.previousObservationAt > 3_000;
      if (event.hypQuietSince === null || event.hypQuietSince === undefined || jumped) event.hypQuietSince = observedAt;
    } else {
      event.hypQuietSince = null;
    }
    state.previousObservationAt = observedAt;
    event.hypActivity = { state: activity, activeStations: activeTimes.length, freshStations: freshTimes.length, requiredStations: required };

    if (
      activity === "quiet" &&
      observedAt !== null &&
      now - observedAt <= 10_000 &&
      event.hypQuietSince !== null &&
      observedAt - event.hypQuietSince! >= QUIET_COMPLETE_MS
    ) {
      this.complete(event, now, { reason: "observed-quiet", observedAt, activeStations: activeTimes.length, freshStations: freshTimes.length, requiredStations: required });
      return;
    }
    const latest = Math.max(
      event.hypLastObservationAt ?? -Infinity,
      event.hypLastEvidenceAt ?? -Infinity,
      event.hypFirstLocatedAt ?? event.firstDetectedAt,
    );
    if (now - latest > DATA_GAP_MS) {
      event.hypActivity = { state: activity, activeStations: 0, freshStations: 0, requiredStations: required };
      this.complete(event, now, { reason: "data-gap", observedAt: now, activeStations: 0, freshStations: 0, requiredStations: required });
    }
  }

  private complete(event: HypEvent, now: number, completion: NonNullable<HypEvent["hypCompletion"]>): void {
    event.status = "finalized";
    event.hypCompletion = completion;
    event.hypTimedOut = completion.reason === "data-gap";
    event.revision += 1;
    event.updatedAt = now;
  }

  // ------------------------------------------------------------ magnitude

  private estimateMagnitudes(now: number): void {
    // Stations the detector does not accept (quarantined ones among them) are
    // withheld; quiet, accepted stations feed the history the decay test reads.
    const withheld: string[] = [];
    const allowed: MotionObservation[] = [];
    for (const [physicalId, input] of this.inputs) {
      if (!this.detector.acceptsStation(physicalId)) withheld.push(physicalId);
      else allowed.push(input);
    }
    if (withheld.length > 0) this.magnitude.rejectPendingStations(withheld);
    for (const event of this.events) {
      if (!isOpen(event) || !event.hypEstimate) continue;
      const estimate = this.magnitude.estimate(event, allowed, now);
      if (applyMagnitudeEstimate(event, estimate, now)) event.revision += 1;
      this.checkDecay(event, allowed, now);
    }
  }

  // Completion once the located shaking has died away: a quiet, converged
  // solution whose magnitude stations have calmed for 8 s of frames.
  private checkDecay(event: HypEvent, inputs: MotionObservation[], now: number): void {
    const state = this.state(event);
    const estimate = event.hypEstimate!;
    const decay = this.magnitude.decay(event, inputs, now);
    const growthAt = event.hypLastGrowthAt ?? -Infinity;
    const frameAt = decay.frameAt;
    const holds =
      event.magnitude !== null &&
      event.hypActivity?.state === "quiet" &&
      event.hypLocationReview?.state !== "pending" &&
      isGoodGrade(solutionQuality(this.options.coefficients(), estimate, event.evidence).grade) &&
      now - (event.hypFirstLocatedAt ?? now) >= 15_000 &&
      now - growthAt >= 10_000 &&
      now - state.movedAt >= 8_000 &&
      frameAt !== null &&
      frameAt - growthAt >= 10_000 &&
      decay.total >= 8 &&
      decay.fresh >= 0.8 * decay.total &&
      decay.decayed >= 0.75 * decay.total &&
      now - frameAt <= 10_000;
    if (!holds || frameAt === null) {
      state.decayStart = null;
      state.decayFrame = null;
      return;
    }
    if (state.decayStart === null || state.decayFrame === null || frameAt < state.decayFrame || frameAt - state.decayFrame > 3_000) {
      state.decayStart = Math.max(frameAt, event.hypQuietSince ?? -Infinity);
    }
    state.decayFrame = frameAt;
    if (frameAt - state.decayStart >= DECAY_COMPLETE_MS) {
      this.complete(event, now, { reason: "converged-decay", observedAt: frameAt, magnitudeStations: decay.total, decayedStations: decay.decayed });
    }
  }

  // ------------------------------------------------------------ end of frame

  private closeFrame(now: number): void {
    for (const event of this.events) {
      event.stationCount = distinctStations(event.evidence).size;
      event.sources = [...new Set(event.evidence.map((item) => item.station.source))];
      if (event.status === "candidate" && event.hypEstimate === null && now - event.updatedAt > RETRACT_AFTER_MS) {
        event.status = "retracted";
        event.reasons = [RETRACTION_REASON];
        event.revision += 1;
        event.updatedAt = now;
      }
    }
    this.events = this.events.filter((event) => now - event.updatedAt <= EVENT_KEEP_MS);
    if (this.events.length > MAX_ENGINE_EVENTS) {
      const closedFirst = [...this.events].sort(
        (a, b) => Number(a.status === "candidate") - Number(b.status === "candidate") || a.updatedAt - b.updatedAt,
      );
      const drop = new Set(closedFirst.slice(0, this.events.length - MAX_ENGINE_EVENTS).map((event) => event.id));
      this.events = this.events.filter((event) => !drop.has(event.id));
    }
    const ids = new Set(this.events.map((event) => event.id));
    for (const id of [...this.states.keys()]) if (!ids.has(id)) this.states.delete(id);
    for (const id of [...this.released]) if (!ids.has(id)) this.released.delete(id);
    this.magnitude.retain(ids);
  }

  private report(now: number): HypEvent[] {
    const shown = this.events.filter((event) => !this.alternatives.has(event.id)).map((event) => ({ ...event, evidence: [...event.evidence] }));
    return this.presenter.present(shown, this.kind === "live" ? this.references : [], now);
  }
}
