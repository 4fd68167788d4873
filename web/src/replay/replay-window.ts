// The time window of a history replay of a catalogue earthquake.
//
// Contract: from origin − 5,000 ms to min(cap, origin + max(300 s, D)), with
// D = 15 s × magnitude + 130 s (240 s without a magnitude); the cap is now, or
// max(now, origin) for a simulation. Given simulated frames span the window
// from the first − 1,000 ms to the last + 30,000 ms; other given frames only
// stretch the end to the last + 30,000 ms, never past now. An origin that is
// not a time, or that lies ahead of now outside a simulation, fails with
// `ReplayWindowError` (text key "earthquakeReplay.invalidOrigin").

import { translateText } from "@/i18n/text-tables";

const HISTORY_LEAD_MS = 5_000;
const MIN_HISTORY_SPAN_MS = 300_000;
const NO_MAGNITUDE_SPAN_MS = 240_000;
export const FRAME_TAIL_MS = 30_000;
const SIMULATION_LEAD_MS = 1_000;
// The local recording is read from this long before the window.
export const LOCAL_READ_LEAD_MS = 180_000;

export class ReplayWindowError extends Error {
  constructor() {
    super(translateText("earthquakeReplay.invalidOrigin"));
    this.name = "ReplayWindowError";
  }
}

interface ReplayWindow {
  start: number;
  end: number;
}

interface ReplayWindowInput {
  origin: number;
  magnitude: number | null;
  now: number;
  simulated?: boolean;
  // Times of the frames handed in with the request (a test or a history source).
  frameTimes?: readonly number[];
}

function historySpanMs(magnitude: number | null): number {
  const duration = magnitude !== null && Number.isFinite(magnitude) ? 15_000 * magnitude + 130_000 : NO_MAGNITUDE_SPAN_MS;
  return Math.max(MIN_HISTORY_SPAN_MS, duration);
}

export function historyReplayWindow(input: ReplayWindowInput): ReplayWindow {
  const { origin, magnitude, now, simulated = false, frameTimes = [] } = input;
  if (!Number.isFinite(origin) || !Number.isFinite(now) || (!simulated && origin > now)) throw new ReplayWindowError();
  const cap = simulated ? Math.max(now, origin) : now;
  let start = origin - HISTORY_LEAD_MS;
  let end = Math.min(cap, origin + historySpanMs(magnitude));
  const times = frameTimes.filter(Number.isFinite);
  if (times.length > 0) {
    const first = Math.min(...times);
    const last = Math.max(...times);
    if (simulated) {
      start = first - SIMULATION_LEAD_MS;
      end = last + FRAME_TAIL_MS;
    } else end = Math.max(end, Math.min(now, last + FRAME_TAIL_MS));
  }
  return { start, end: Math.max(start, end) };
}
