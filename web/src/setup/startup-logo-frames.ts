// The start-up logo's motion: the stack of three layers (ring, blue ear, pink
// ear) grows and rises into place, then the layers turn. Key frames are taken
// every 1/60 s plus at every phase boundary, so a boundary's value is exact;
// the easing curves are cubic Béziers solved by bisection.

import { LOCAL_STORAGE } from "@/platform/storage-inventory";

export type LogoVariant = "normal" | "cat";

export const LOGO_DURATION: Record<LogoVariant, number> = { normal: 2200, cat: 3700 };
const CAT_PROBABILITY = 0.03;
export const LOGO_TIME_LIMIT_MS = 5000;

const ENTRY_MS = 430;
const TURN_START_MS = 480;
const FRAME_MS = 1000 / 60;
const BISECTION_STEPS = 24;

type Bezier = readonly [number, number, number, number];
const ENTRY_EASE: Bezier = [0.23, 1, 0.32, 1];
const TURN_EASE: Bezier = [0.65, 0, 0.35, 1];
const SETTLE_EASE: Bezier = [0.33, 0, 0.67, 1];

function bezierPoint(a: number, b: number, t: number): number {
  const u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// The curve's y at x, with t found by bisection on x.
export function cubicBezier(curve: Bezier, x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  let low = 0;
  let high = 1;
  let t = x;
  for (let step = 0; step < BISECTION_STEPS; step += 1) {
    t = (low + high) / 2;
    if (bezierPoint(curve[0], curve[2], t) < x) low = t;
    else high = t;
  }
  return bezierPoint(curve[1], curve[3], (low + high) / 2);
}

// A value that moves from `from` to `to` between two times, held outside them.
interface Segment {
  start: number;
  end: number;
  from: number;
  to: number;
  ease: Bezier;
}

function valueAt(segments: readonly Segment[], initial: number, time: number): number {
  let value = initial;
  for (const segment of segments) {
    if (time <= segment.start) return value;
    if (time >= segment.end) {
      value = segment.to;
      continue;
    }
    const progress = cubicBezier(segment.ease, (time - segment.start) / (segment.end - segment.start));
    return segment.from + (segment.to - segment.from) * progress;
  }
  return value;
}

// A turn to `target` that overshoots by `overshoot` at `peak` of its span and settles back.
function turn(start: number, span: number, from: number, target: number, overshoot: number, peak: number): Segment[] {
  const peakTime = start + span * peak;
  return [
    { start, end: peakTime, from, to: target + overshoot, ease: TURN_EASE },
    { start: peakTime, end: start + span, from: target + overshoot, to: target, ease: SETTLE_EASE },
  ];
}

interface Tracks {
  scale: Segment[];
  rise: Segment[];
  blue: Segment[];
  pink: Segment[];
  pinkFlip: Segment[];
  ring: Segment[];
}

function tracks(variant: LogoVariant): Tracks {
  const entry = (from: number): Segment[] => [{ start: 0, end: ENTRY_MS, from, to: 0, ease: ENTRY_EASE }];
  const scale: Segment[] = [{ start: 0, end: ENTRY_MS, from: 0.42, to: 1, ease: ENTRY_EASE }];
  const rise = entry(128 / 512);
  if (variant === "normal") {
    const span = 1720;
    return {
      scale,
      rise,
      blue: turn(TURN_START_MS, span, 0, 675, 7, 0.76),
      pink: turn(TURN_START_MS, span, 0, 495, 7, 0.76),
      pinkFlip: [],
      ring: turn(TURN_START_MS, span, 0, 360, 3, 0.76),
    };
  }
  const span = 1070;
  const second = (from: number, by: number): Segment => ({ start: 2400, end: 3700, from, to: from + by, ease: TURN_EASE });
  return {
    scale,
    rise,
    blue: [...turn(TURN_START_MS, span, 0, 315, 7, 0.72), second(315, 360)],
    pink: [...turn(TURN_START_MS, span, 0, 405, 7, 0.72), second(405, 90)],
    pinkFlip: [
      { start: TURN_START_MS, end: 1050, from: 0, to: 180, ease: TURN_EASE },
      { start: 2400, end: 2950, from: 180, to: 360, ease: TURN_EASE },
    ],
    ring: [...turn(TURN_START_MS, span, 0, 360, 3, 0.72), second(360, 360)],
  };
}

interface LogoPose {
  time: number;
  // The stack's scale and its drop as a share of its height.
  scale: number;
  rise: number;
  // Degrees.
  blue: number;
  pink: number;
  pinkFlip: number;
  ring: number;
}

export function logoPose(variant: LogoVariant, time: number): LogoPose {
  const t = tracks(variant);
  return {
    time,
    scale: valueAt(t.scale, 0.42, time),
    rise: valueAt(t.rise, 128 / 512, time),
    blue: valueAt(t.blue, 0, time),
    pink: valueAt(t.pink, 0, time),
    pinkFlip: valueAt(t.pinkFlip, 0, time),
    ring: valueAt(t.ring, 0, time),
  };
}

// Every 1/60 s plus the phase boundaries, in order, from 0 to the duration.
export function keyFrameTimes(variant: LogoVariant): number[] {
  const duration = LOGO_DURATION[variant];
  const t = tracks(variant);
  const times = new Set<number>([0, duration]);
  for (let frame = 0; frame * FRAME_MS < duration; frame += 1) times.add((frame * 1000) / 60);
  for (const track of Object.values(t)) for (const segment of track as Segment[]) times.add(segment.start).add(segment.end);
  return [...times].filter((time) => time >= 0 && time <= duration).sort((a, b) => a - b);
}

export function logoKeyFrames(variant: LogoVariant): LogoPose[] {
  return keyFrameTimes(variant).map((time) => logoPose(variant, time));
}

// "cat" now and then, never twice in a row.
export function chooseLogoVariant(lastWasCat: boolean, random: () => number = Math.random): LogoVariant {
  if (lastWasCat) return "normal";
  return random() < CAT_PROBABILITY ? "cat" : "normal";
}

export function nextLogoVariant(random: () => number = Math.random, storage: Pick<Storage, "getItem" | "setItem"> | null = safeStorage()): LogoVariant {
  let lastWasCat = false;
  try {
    lastWasCat = storage?.getItem(LOCAL_STORAGE.startupCatLastLaunch) === "1";
  } catch {
    lastWasCat = false;
  }
  const variant = chooseLogoVariant(lastWasCat, random);
  try {
    storage?.setItem(LOCAL_STORAGE.startupCatLastLaunch, variant === "cat" ? "1" : "0");
  } catch {
    // The next start may play the rare variant again; nothing else depends on it.
  }
  return variant;
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
