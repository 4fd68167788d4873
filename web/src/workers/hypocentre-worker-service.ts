// The hypocentre worker's message handling: two engines ("live" and
// "replay"), each with its station table, fed one message at a time. The
// page sends "reset", "ingest", "official" and "tick" messages and answers
// the worker's "hyp-compute" requests with the back end's estimate.
//
// Contract:
// - Messages are processed strictly in arrival order; "hyp-compute-result"
//   is handled at once (it answers a frame that is waiting).
// - The highest generation seen per mode wins: a queued message of a lower
//   generation is skipped when its turn comes and gets no reply.
// - Every other message gets exactly one reply: a frame result, or a frame
//   error {mode, generation, requestId, error} carrying the thrown message.
// - Without the native bridge, or when the estimator fails, times out or
//   answers something other than an "srev-hyp" estimate, the frame fails with
//   HYP_UNAVAILABLE; the engine's state survives for the next frame.
import type { NativeHypEstimate, NativeHypInput } from "@/platform/contracts";
import type { DirectPsGrid } from "@/seismic/estimate/travel-time-tables";
import { HypocentreEngine } from "@/seismic/hypocentre/hypocentre-engine";
import { buildNativeHypInput, type HypRequest } from "@/seismic/hypocentre/native-input";
import type { HypEvent, HypMode, HypStation, MotionObservation } from "@/seismic/hypocentre/records";
import { acceptedForMotion, isValidStation } from "@/seismic/hypocentre/sources";
import { StationTable, type StationDelta, type StationEntry } from "@/seismic/hypocentre/station-table";
import type { MessageEndpoint } from "./worker-protocol";
import { createTimer } from "@/platform/timers";

export const HYP_UNAVAILABLE = "雀维自感测原生定位暂不可用。";
const HYP_TIMED_OUT = "HYP native computation timed out";
const HYP_INVALID_RESULT = "Invalid native HYP result";
const HYP_COMPUTE_TIMEOUT_MS = 30_000;
const MAX_MESSAGE_ITEMS = 10_000;
const MAX_OFFICIAL_REPORTS = 256;
const INVALID_MESSAGE = "Invalid hypocentre worker message";
const TOO_MANY_ITEMS = "Too many items in hypocentre worker message";

export interface HypWorkerMessage {
  type: "reset" | "ingest" | "official" | "tick";
  mode: HypMode;
  generation: number;
  requestId?: unknown;
  now: number;
  stationDeltas?: boolean;
  nativeHyp?: boolean;
  smartSelection?: boolean;
  archivedSource?: unknown;
  motion?: MotionObservation[];
  removedStationIds?: string[];
  stations?: HypStation[];
  displayMotion?: MotionObservation[];
  complete?: boolean;
  waveforms?: unknown[];
  reports?: unknown[];
  cancelledId?: unknown;
}

export interface HypFrameResult {
  mode: HypMode;
  generation: number;
  requestId: unknown;
  events: HypEvent[];
  stationDelta?: StationDelta;
  stations?: StationEntry[];
  complete: boolean;
  now: number | null;
}

export interface HypFrameError {
  mode: HypMode;
  generation: number;
  requestId: unknown;
  error: string;
}

interface HypComputeRequest {
  type: "hyp-compute";
  id: number;
  input: NativeHypInput;
}

export interface HypComputeAnswer {
  type: "hyp-compute-result";
  id: number;
  result?: NativeHypEstimate | null;
  error?: string;
}

interface HypWorkerOptions {
  coefficients: () => Float64Array | null;
  directPs: () => DirectPsGrid | null;
  computeTimeoutMs?: number;
}

interface Slot {
  engine: HypocentreEngine;
  table: StationTable;
}

interface Waiting {
  resolve(result: unknown): void;
  reject(error: Error): void;
}

const MESSAGE_TYPES = new Set(["reset", "ingest", "official", "tick"]);
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;
const isMode = (value: unknown): value is HypMode => value === "live" || value === "replay";
const errorText = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

function listOf<T>(value: unknown, limit: number): T[] {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) throw new Error(INVALID_MESSAGE);
  if (value.length > limit) throw new Error(TOO_MANY_ITEMS);
  return value as T[];
}

function isEstimate(value: unknown): value is NativeHypEstimate {
  if (!isRecord(value) || value.method !== "srev-hyp") return false;
  const numbers = ["longitude", "latitude", "depthKm", "originAt", "calculatedAt", "firstOnsetAt", "stationCount"];
  return numbers.every((key) => typeof value[key] === "number" && Number.isFinite(value[key]));
}

interface HypWorkerService {
  stop(): void;
  // Messages waiting behind the one in progress (diagnostics and tests).
  readonly queued: number;
}

// The estimator's requests to the page, each answered by id or timed out.
interface ComputeChannel {
  scope: MessageEndpoint;
  waiting: Map<number, Waiting>;
  nextId: number;
  timeoutMs: number;
}

function compute(channel: ComputeChannel, input: NativeHypInput): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const id = channel.nextId++;
    const timer = createTimer();
    timer.start(channel.timeoutMs, () => {
      channel.waiting.delete(id);
      reject(new Error(HYP_TIMED_OUT));
    });
    channel.waiting.set(id, {
      resolve: (result) => {
        timer.cancel();
        resolve(result);
      },
      reject: (error) => {
        timer.cancel();
        reject(error);
      },
    });
    channel.scope.postMessage({ type: "hyp-compute", id, input } satisfies HypComputeRequest);
  });
}

function settleCompute(channel: ComputeChannel, data: Record<string, unknown>): void {
  const entry = typeof data.id === "number" ? channel.waiting.get(data.id) : undefined;
  if (!entry) return;
  channel.waiting.delete(data.id as number);
  if (typeof data.error === "string") entry.reject(new Error(data.error));
  else entry.resolve(data.result ?? null);
}

// Applies an ingest message: removed stations, new stations, motion, and in a
// replay the stations shown without feeding the engine.
function ingest(slot: Slot, message: HypWorkerMessage): void {
  const { engine, table } = slot;
  const now = message.now;
  const removed = listOf<unknown>(message.removedStationIds, MAX_MESSAGE_ITEMS);
  const stations = listOf<unknown>(message.stations, MAX_MESSAGE_ITEMS);
  const motion = listOf<unknown>(message.motion, MAX_MESSAGE_ITEMS);
  const display = listOf<unknown>(message.displayMotion, MAX_MESSAGE_ITEMS);
  for (const id of removed) {
    if (typeof id !== "string") continue;
    engine.removeStation(id);
    table.remove(id);
  }
  const observations = motion.filter(
    (item): item is MotionObservation => isRecord(item) && isValidStation(item.station) && typeof item.observedAt === "number" && Number.isFinite(item.observedAt),
  );
  const withMotion = new Set(observations.map((item) => item.station.physicalId));
  for (const station of stations) {
    if (!isValidStation(station)) continue;
    if (station.source === "local-waveform" && !withMotion.has(station.physicalId)) continue;
    table.addStation(station);
  }
  for (const observation of observations) {
    if (!acceptedForMotion(observation.station.source, engine.kind)) continue;
    engine.ingest(observation, now);
    table.observe(observation);
  }
  if (message.mode !== "replay") return;
  for (const item of display) {
    if (!isRecord(item) || !isValidStation(item.station) || item.station.source !== "historical-strong-motion") continue;
    if (typeof item.observedAt !== "number" || !Number.isFinite(item.observedAt)) continue;
    table.observe(item as unknown as MotionObservation);
  }
}

export function serveHypocentreWorker(scope: MessageEndpoint, options: HypWorkerOptions): HypWorkerService {
  const slots = new Map<HypMode, Slot>();
  const highest = new Map<HypMode, number>();
  const channel: ComputeChannel = { scope, waiting: new Map(), nextId: 1, timeoutMs: options.computeTimeoutMs ?? HYP_COMPUTE_TIMEOUT_MS };
  let nativeHyp = false;
  let tail: Promise<void> = Promise.resolve();
  let queued = 0;

  const locate = async (request: HypRequest): Promise<NativeHypEstimate | null> => {
    if (!nativeHyp) throw new Error(HYP_UNAVAILABLE);
    const input = buildNativeHypInput(request);
    if (!input) return null;
    let result: unknown;
    try {
      result = await compute(channel, input);
      if (result !== null && !isEstimate(result)) throw new Error(HYP_INVALID_RESULT);
    } catch (error) {
      console.warn("Hypocentre estimator failed:", errorText(error));
      throw new Error(HYP_UNAVAILABLE);
    }
    if (result === null) return null;
    const estimate = result as NativeHypEstimate;
    return { ...estimate, longitude: estimate.longitude - request.longitudeOffset };
  };

  const createSlot = (mode: HypMode, kind: HypMode): Slot => ({
    engine: new HypocentreEngine({
      mode,
      kind,
      locate,
      coefficients: options.coefficients,
      directPs: options.directPs,
    }),
    table: new StationTable(mode),
  });

  const slotFor = (mode: HypMode): Slot => {
    let slot = slots.get(mode);
    if (!slot) slots.set(mode, (slot = createSlot(mode, mode)));
    return slot;
  };

  const process = async (message: HypWorkerMessage): Promise<HypFrameResult> => {
    const { mode, now } = message;
    const base = { mode, generation: message.generation, requestId: message.requestId ?? null };
    if (message.type === "reset") {
      const slot = createSlot(mode, message.archivedSource ? "live" : mode);
      slot.engine.smartSelection = message.smartSelection !== false;
      slots.set(mode, slot);
      return { ...base, events: [], stations: [], complete: false, now: Number.isFinite(now) ? now : null };
    }
    if (!Number.isFinite(now)) throw new Error(INVALID_MESSAGE);
    const slot = slotFor(mode);
    const { engine, table } = slot;
    if (typeof message.smartSelection === "boolean") engine.smartSelection = message.smartSelection;
    if (message.type === "official") {
      engine.official(listOf<unknown>(message.reports, MAX_OFFICIAL_REPORTS), message.cancelledId, now);
    } else if (message.type === "ingest") {
      ingest(slot, message);
    }
    nativeHyp = message.nativeHyp === true;
    const events = await engine.advance(now);
    const quarantined = engine.quarantinedStations();
    const hidden = (station: HypStation) =>
      quarantined.has(station.physicalId) && !(mode === "replay" && station.source === "historical-strong-motion");
    return {
      ...base,
      events,
      stationDelta: table.delta(now, hidden),
      complete: message.type === "ingest" && message.complete === true,
      now,
    };
  };

  const run = async (message: HypWorkerMessage) => {
    queued -= 1;
    if (message.generation < (highest.get(message.mode) ?? -Infinity)) return;
    try {
      scope.postMessage(await process(message));
    } catch (error) {
      scope.postMessage({ mode: message.mode, generation: message.generation, requestId: message.requestId ?? null, error: errorText(error) } satisfies HypFrameError);
    }
  };

  const listener = (event: { data: unknown }) => {
    const data = event.data;
    if (!isRecord(data)) return;
    if (data.type === "hyp-compute-result") {
      settleCompute(channel, data);
      return;
    }
    if (!MESSAGE_TYPES.has(data.type as string) || !isMode(data.mode)) return;
    if (typeof data.generation !== "number" || !Number.isFinite(data.generation)) {
      scope.postMessage({ mode: data.mode, generation: data.generation, requestId: data.requestId ?? null, error: INVALID_MESSAGE });
      return;
    }
    const message = data as unknown as HypWorkerMessage;
    highest.set(message.mode, Math.max(highest.get(message.mode) ?? -Infinity, message.generation));
    queued += 1;
    tail = tail.then(() => run(message));
  };
  scope.addEventListener("message", listener);
  return {
    stop: () => scope.removeEventListener("message", listener),
    get queued() {
      return queued;
    },
  };
}
