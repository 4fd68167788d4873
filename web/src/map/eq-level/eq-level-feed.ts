// The EQLevel shaking score for Japan: the answer checked and dated, and one
// shared poll per page while anyone listens.
import type { EqLevelAnswer } from "../../platform/contracts";
import { getEqLevel } from "../../platform/native";
import { networkNow } from "../../platform/network-clock";
import { systemTimers } from "@/platform/timers";

export interface EqLevelReading {
  level: number;
  green: number;
  yellow: number;
  red: number;
  // Unix ms.
  observedAt: number;
}

export type EqLevelState = { status: "loading" } | { status: "ready"; reading: EqLevelReading } | { status: "unavailable" };

const EQ_LEVEL_MAX_AGE_MS = 20_000;
const EQ_LEVEL_MAX_AHEAD_MS = 5_000;
const EQ_LEVEL_REQUEST_TIMEOUT_MS = 8_000;
const HEALTHY_DELAY_MS = 2_000;
const MAX_DELAY_MS = 30_000;
const HOUR_MS = 3_600_000;
const TIME_PATTERN = /^([0-5]\d):([0-5]\d)$/;

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

function checkFresh(at: number, now: number, error: string): void {
  if (!Number.isFinite(at) || now - at > EQ_LEVEL_MAX_AGE_MS || at - now > EQ_LEVEL_MAX_AHEAD_MS) throw new Error(error);
}

// The reading of an answer at `now` (the page's corrected clock), or throws
// the reason it is unusable.
export function validateEqLevel(answer: EqLevelAnswer, now: number): EqLevelReading {
  const data = answer?.data as Record<string, unknown> | null | undefined;
  if (data === null || typeof data !== "object" || Array.isArray(data)) throw new Error("Invalid EQLevel");
  if (![data.l, data.g, data.y, data.r].every(isCount)) throw new Error("Invalid EQLevel number");
  const time = typeof data.t === "string" ? TIME_PATTERN.exec(data.t) : null;
  if (!time) throw new Error("Invalid EQLevel time");
  const serverDate = answer.serverDate === null ? NaN : Date.parse(answer.serverDate);
  checkFresh(serverDate, now, "Stale EQLevel response");
  const modified = answer.lastModified === null ? serverDate : Date.parse(answer.lastModified);
  checkFresh(modified, now, "Stale EQLevel file");
  // The minutes and seconds of an hour: the hour before, of or after the
  // server date, whichever is nearest it.
  const offset = (Number(time[1]) * 60 + Number(time[2])) * 1000;
  const hour = Math.floor(serverDate / HOUR_MS) * HOUR_MS;
  let observedAt = NaN;
  for (const candidate of [hour - HOUR_MS + offset, hour + offset, hour + HOUR_MS + offset]) {
    if (!(Math.abs(candidate - serverDate) >= Math.abs(observedAt - serverDate))) observedAt = candidate;
  }
  if (!(now - observedAt < EQ_LEVEL_MAX_AGE_MS) || observedAt - now > EQ_LEVEL_MAX_AHEAD_MS) throw new Error("Stale EQLevel reading");
  return { level: data.l as number, green: data.g as number, yellow: data.y as number, red: data.r as number, observedAt };
}

export function eqLevelRetryDelay(errors: number): number {
  return errors === 0 ? HEALTHY_DELAY_MS : Math.min(MAX_DELAY_MS, HEALTHY_DELAY_MS * 2 ** Math.min(errors, 4));
}

interface EqLevelFeedOptions {
  read?: (signal: AbortSignal) => Promise<EqLevelAnswer>;
  now?: () => number;
  setTimeout?: (callback: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

export interface EqLevelFeed {
  subscribe(listener: (state: EqLevelState) => void): () => void;
}

export function createEqLevelFeed(options: EqLevelFeedOptions = {}): EqLevelFeed {
  const read = options.read ?? getEqLevel;
  const now = options.now ?? networkNow;
  const later = options.setTimeout ?? systemTimers.setTimeout;
  const cancel = options.clearTimeout ?? systemTimers.clearTimeout;
  const listeners = new Set<(state: EqLevelState) => void>();
  let state: EqLevelState = { status: "loading" };
  let errors = 0;
  let request: AbortController | null = null;
  let next: unknown = null;
  let expiry: unknown = null;

  const publish = (value: EqLevelState) => {
    state = value;
    for (const listener of [...listeners]) {
      try {
        listener(value);
      } catch {
        // A listener's fault is its own.
      }
    }
  };
  const stopTimers = () => {
    if (next !== null) cancel(next);
    if (expiry !== null) cancel(expiry);
    next = expiry = null;
  };

  const poll = async () => {
    next = null;
    const controller = new AbortController();
    request = controller;
    const timeout = later(() => controller.abort(new Error("EQLevel request timed out")), EQ_LEVEL_REQUEST_TIMEOUT_MS);
    try {
      const reading = validateEqLevel(await read(controller.signal), now());
      if (controller.signal.aborted) throw controller.signal.reason;
      errors = 0;
      if (expiry !== null) cancel(expiry);
      expiry = later(() => {
        expiry = null;
        publish({ status: "unavailable" });
      }, Math.max(0, reading.observedAt + EQ_LEVEL_MAX_AGE_MS - now()));
      publish({ status: "ready", reading });
    } catch {
      if (request !== controller) return;
      errors += 1;
      publish({ status: "unavailable" });
    } finally {
      cancel(timeout);
    }
    if (request !== controller) return;
    request = null;
    if (listeners.size > 0) next = later(() => void poll(), eqLevelRetryDelay(errors));
  };

  return {
    subscribe(listener) {
      const first = listeners.size === 0;
      listeners.add(listener);
      if (first) {
        errors = 0;
        publish({ status: "loading" });
        void poll();
      } else listener(state);
      return () => {
        if (!listeners.delete(listener) || listeners.size > 0) return;
        stopTimers();
        const running = request;
        request = null;
        running?.abort(new Error("EQLevel feed stopped"));
      };
    },
  };
}

// The page's one feed.
export const eqLevelFeed: EqLevelFeed = createEqLevelFeed();
