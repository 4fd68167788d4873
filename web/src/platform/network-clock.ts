// The page's network clock: a monotonic local clock with a base time and a
// pending correction that is slewed in, fed on the desktop by the back end's
// corrected clock and in Web Preview by the Wolfx HTTP time source. Every EEW
// countdown, freshness window and report age reads `networkNow`.
//
// Contract:
// - `networkNow` never jumps once the page is synchronised: a correction is
//   applied at most 1 ms per 10 ms of elapsed time.
// - `syncNetworkClock` always resolves with a snapshot; a failed
//   synchronisation resolves with the unchanged one. Calls with the same
//   strategy share the running synchronisation.
// - `startNetworkClock` starts the page's loop once; runs of the loop never overlap.
// Single-threaded per page; nothing here is shared between pages.

import { readTextWithin } from "./bounded-text";
import { fetchJson, isDesktopApp } from "./bridge";
import type { NetworkTimeSnapshot, NetworkTimeStrategy } from "./contracts";
import { getNetworkTime, syncNetworkTime } from "./native";
import { makerApiBaseUrl, serviceAddresses } from "./service-config";
import { withTimeout } from "./bounded-fetch";

export const INVALID_TIMESTAMP = "Network time source returned an invalid timestamp";
export const NATIVE_SNAPSHOT_TOO_LATE = "Native clock snapshot arrived too late";
const WOLFX_INVALID_TIMESTAMP = "Wolfx time response does not contain a valid timestamp";
const NO_SAMPLES = "No network time samples available";
export const SAMPLES_DISAGREE = "Network time samples disagree";
const wolfxHttpFailure = (status: number) => `Wolfx time request failed with HTTP ${status}`;

const NETWORK_CLOCK_INTERVAL_MS = 30_000;
const NATIVE_ROUND_TRIP_LIMIT_MS = 1_000;
const SAME_REVISION_JUMP_MS = 1_000;
const SLEW_DIVISOR = 10;
const WOLFX_SAMPLE_COUNT = 3;
const WOLFX_TIMEOUT_MS = 5_000;
const WOLFX_BODY_LIMIT_BYTES = 16 * 1024;
const AGREEMENT_WINDOW_MS = 250;
// At or above this a time value is in milliseconds, below it in seconds.
const MILLISECONDS_THRESHOLD = 10_000_000_000;

const wolfxTimeUrl = () => `${serviceAddresses.wolfxApi}/ntp.json`;

// The clock record as the page keeps it; the back end's snapshot fills every field.
export interface NetworkClockRecord {
  unixMilliseconds: number;
  source: string;
  synchronized: boolean;
  synchronizedAtUnixMilliseconds: number | null;
  strategy: NetworkTimeStrategy;
  correctionMilliseconds?: number;
  revision?: number;
}

export type NetworkClockSnapshot = NetworkClockRecord & { correctionMilliseconds: number };

// ---------------------------------------------------------------- the clock

const monotonicNow = () => performance.now();

function initialRecord(): NetworkClockRecord {
  return { unixMilliseconds: Date.now(), source: "system-fallback", synchronized: false, synchronizedAtUnixMilliseconds: null, strategy: "auto" };
}

let baseWall = Date.now();
let baseInstant = monotonicNow();
let pendingCorrection = 0;
let record: NetworkClockRecord = initialRecord();

function readClock(): { time: number; unapplied: number } {
  const elapsed = Math.max(0, monotonicNow() - baseInstant);
  const applied = Math.sign(pendingCorrection) * Math.min(Math.abs(pendingCorrection), elapsed / SLEW_DIVISOR);
  return { time: Math.round(baseWall + elapsed + applied), unapplied: pendingCorrection - applied };
}

// The corrected time in whole Unix milliseconds.
export function networkNow(): number {
  return readClock().time;
}

export function networkClockSnapshot(): NetworkClockSnapshot {
  const { time, unapplied } = readClock();
  return { ...record, unixMilliseconds: time, correctionMilliseconds: Math.round(unapplied) };
}

const positiveFinite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;
const hasRevision = (value: NetworkClockRecord) => typeof value.revision === "number";

// Takes a time sample (plus `offset`, e.g. half a round trip). The first
// synchronisation sets the clock; later ones keep the shown time and slew
// towards the new value; a repeat of the same revision moves the clock only
// when it is more than 1 s ahead.
export function applyNetworkTimeSample(sample: NetworkClockRecord, offset = 0): void {
  if (!positiveFinite(sample.unixMilliseconds)) throw new Error(INVALID_TIMESTAMP);
  if (!sample.synchronized && record.synchronized) return;
  const bothRevisions = hasRevision(sample) && hasRevision(record);
  if (bothRevisions && sample.revision! < record.revision!) return;

  const shown = networkNow();
  const target = sample.unixMilliseconds + offset;
  const sameRevision = bothRevisions && sample.revision === record.revision;
  if (!sameRevision || target - shown > SAME_REVISION_JUMP_MS) {
    const base = !record.synchronized ? target : sameRevision ? Math.max(shown, target) : shown;
    pendingCorrection = target + (sample.correctionMilliseconds ?? 0) - base;
    baseWall = base;
    baseInstant = monotonicNow();
  }
  record = { ...sample };
}

// ---------------------------------------------------------------- desktop

// Reads the back end's clock and applies it with half the round trip added.
export async function readNativeNetworkClock(): Promise<NetworkClockSnapshot> {
  const started = monotonicNow();
  const snapshot: NetworkTimeSnapshot | null = await getNetworkTime();
  const roundTrip = monotonicNow() - started;
  if (!snapshot) throw new Error("The back end's clock is available on the desktop only");
  if (roundTrip > NATIVE_ROUND_TRIP_LIMIT_MS) throw new Error(NATIVE_SNAPSHOT_TOO_LATE);
  applyNetworkTimeSample(snapshot, roundTrip / 2);
  return networkClockSnapshot();
}

function reportStrategy(strategy: NetworkTimeStrategy): void {
  void fetchJson(`${makerApiBaseUrl()}/v1/system/network-time-strategy`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ strategy }),
  }).catch(() => {});
}

// A read whose answer arrived too late says nothing about the back end's clock, only
// about a busy page: after a synchronisation it is read again, a few times at most.
const LATE_READ_ATTEMPTS = 3;

async function readAfterSynchronisation(): Promise<void> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      await readNativeNetworkClock();
      return;
    } catch (error) {
      const late = error instanceof Error && error.message === NATIVE_SNAPSHOT_TOO_LATE;
      if (!late || attempt >= LATE_READ_ATTEMPTS) throw error;
    }
  }
}

async function synchroniseDesktop(strategy: NetworkTimeStrategy, force: boolean): Promise<boolean> {
  await readNativeNetworkClock().catch(() => {});
  try {
    await syncNetworkTime(strategy, force);
    await readAfterSynchronisation();
  } catch {
    return false;
  }
  reportStrategy(strategy);
  return true;
}

// ---------------------------------------------------------------- Web Preview

interface TimeSample {
  // Unix ms at `takenAt`, with half the round trip added.
  time: number;
  delay: number;
  takenAt: number;
}

async function readCappedText(response: Response, limit: number): Promise<string> {
  const text = await readTextWithin(response, limit);
  if (text === null) throw new Error(WOLFX_INVALID_TIMESTAMP);
  return text;
}

function timestampOf(text: string): number {
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new Error(WOLFX_INVALID_TIMESTAMP);
  }
  const value = typeof body === "object" && body !== null ? (body as { timestamp?: unknown }).timestamp : undefined;
  if (!positiveFinite(value)) throw new Error(WOLFX_INVALID_TIMESTAMP);
  return value >= MILLISECONDS_THRESHOLD ? value : value * 1000;
}

async function takeWolfxSample(url: string): Promise<TimeSample> {
  const started = monotonicNow();
  return withTimeout(WOLFX_TIMEOUT_MS, undefined, async (signal) => {
    const response = await fetch(url, { cache: "no-store", signal });
    if (!response.ok) throw new Error(wolfxHttpFailure(response.status));
    const text = await readCappedText(response, WOLFX_BODY_LIMIT_BYTES);
    const takenAt = monotonicNow();
    const delay = takenAt - started;
    return { time: timestampOf(text) + delay / 2, delay, takenAt };
  });
}

const projected = (sample: TimeSample, now: number) => sample.time + (now - sample.takenAt);

// The sample to trust: from the largest group of samples that agree within
// 250 ms (the first on a tie), the one with the smallest delay.
export function chooseAgreeingSample<Sample extends TimeSample>(samples: readonly Sample[], now: number): Sample {
  if (samples.length === 0) throw new Error(NO_SAMPLES);
  const times = samples.map((sample) => projected(sample, now));
  let best: Sample[] = [];
  for (const from of times) {
    const group = samples.filter((_, index) => times[index]! >= from && times[index]! <= from + AGREEMENT_WINDOW_MS);
    if (group.length > best.length) best = group;
  }
  if (best.length <= samples.length / 2) throw new Error(SAMPLES_DISAGREE);
  return best.reduce((fastest, sample) => (sample.delay < fastest.delay ? sample : fastest));
}

// One browser synchronisation from three Wolfx samples; fails with the reason.
export async function syncBrowserNetworkClock(strategy: NetworkTimeStrategy = record.strategy): Promise<void> {
  const url = wolfxTimeUrl();
  const samples: TimeSample[] = [];
  for (let taken = 0; taken < WOLFX_SAMPLE_COUNT; taken += 1) {
    try {
      samples.push(await takeWolfxSample(url));
    } catch {
      // A failed sample is skipped; the others may still agree.
    }
  }
  const chosen = chooseAgreeingSample(samples, monotonicNow());
  const time = projected(chosen, monotonicNow());
  applyNetworkTimeSample({
    unixMilliseconds: time,
    source: url,
    synchronized: true,
    synchronizedAtUnixMilliseconds: Math.round(time),
    strategy,
  });
}

// ---------------------------------------------------------------- synchronisation

let inFlight: { strategy: NetworkTimeStrategy; run: Promise<boolean> } | null = null;
let lastAttempt: number | null = null;

async function synchronise(strategy: NetworkTimeStrategy, force: boolean): Promise<boolean> {
  record = { ...record, strategy };
  lastAttempt = monotonicNow();
  if (isDesktopApp()) return synchroniseDesktop(strategy, force);
  try {
    await syncBrowserNetworkClock(strategy);
    return true;
  } catch {
    return false;
  }
}

// One synchronisation; answers whether it reached a time source.
async function sharedSynchronisation(strategy: NetworkTimeStrategy, force: boolean): Promise<boolean> {
  while (inFlight) {
    if (inFlight.strategy === strategy) return inFlight.run;
    await inFlight.run.catch(() => false);
  }
  const run = synchronise(strategy, force);
  const entry = { strategy, run };
  inFlight = entry;
  try {
    return await run;
  } finally {
    if (inFlight === entry) inFlight = null;
  }
}

export async function syncNetworkClock(strategy?: NetworkTimeStrategy, force = true): Promise<NetworkClockSnapshot> {
  await sharedSynchronisation(strategy ?? record.strategy, force);
  return networkClockSnapshot();
}

// ---------------------------------------------------------------- the page's loop

let loopStarted = false;
let loopRunning = false;
let loopTimer: ReturnType<typeof setTimeout> | null = null;

async function runLoop(run: () => Promise<unknown>): Promise<void> {
  if (loopRunning) return;
  loopRunning = true;
  if (loopTimer !== null) clearTimeout(loopTimer);
  loopTimer = null;
  try {
    await run().catch(() => {});
  } finally {
    loopRunning = false;
    if (isDesktopApp() || !record.synchronized) loopTimer = setTimeout(() => void runLoop(laterRun), NETWORK_CLOCK_INTERVAL_MS);
  }
}

// The back end keeps its own synchronisation: later desktop runs only read it.
function laterRun(): Promise<unknown> {
  if (isDesktopApp()) {
    lastAttempt = monotonicNow();
    return readNativeNetworkClock();
  }
  return sharedSynchronisation(record.strategy, false);
}

const attemptedRecently = () => lastAttempt !== null && monotonicNow() - lastAttempt < NETWORK_CLOCK_INTERVAL_MS;

function onVisibilityChange(): void {
  if (document.visibilityState !== "visible") return;
  if (isDesktopApp()) void runLoop(laterRun);
  else if (!attemptedRecently() && !record.synchronized) void runLoop(laterRun);
}

function onOnline(): void {
  if (attemptedRecently() || (!isDesktopApp() && record.synchronized)) return;
  void runLoop(laterRun);
}

// Starts the page's clock loop once: a full synchronisation now, then every 30 s.
// The main page calls it after start-up with the stored strategy ("auto" when
// the preferences cannot be read).
export function startNetworkClock(strategy: NetworkTimeStrategy = "auto"): void {
  if (loopStarted) return;
  loopStarted = true;
  document.addEventListener("visibilitychange", onVisibilityChange);
  window.addEventListener("online", onOnline);
  void runLoop(() => sharedSynchronisation(strategy, false));
}

// Tests: a fresh page.
export function resetNetworkClock(): void {
  if (loopTimer !== null) clearTimeout(loopTimer);
  document.removeEventListener("visibilitychange", onVisibilityChange);
  window.removeEventListener("online", onOnline);
  loopTimer = null;
  loopStarted = false;
  loopRunning = false;
  inFlight = null;
  lastAttempt = null;
  baseWall = Date.now();
  baseInstant = monotonicNow();
  pendingCorrection = 0;
  record = initialRecord();
}
