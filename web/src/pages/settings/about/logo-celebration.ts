// The about section's hidden celebration: pressing the logo seven times within
// three seconds rains confetti over the page.
//
// Contract:
// - `createPressCounter()` answers `press(now)`, true on the press that
//   completes seven within CELEBRATION_WINDOW_MS (presses older than that are
//   forgotten); the count starts over after a celebration.
// - `confettiPieces(random)` answers CONFETTI_COUNT pieces; colours follow
//   CONFETTI_COLORS in turn, every other value is drawn from `random` (0 ≤ r < 1)
//   in the ranges below. Of the pieces counted from one, every fifth is a
//   triangle (the fifteenth too) and every other third is round.

const CELEBRATION_PRESSES = 7;
const CELEBRATION_WINDOW_MS = 3_000;
const CONFETTI_COUNT = 100;
export const CONFETTI_LIFETIME_MS = 6_400;
export const CONFETTI_COLORS = ["#ff5f8f", "#ffcf4a", "#67e8a5", "#58b8ff", "#a88bff", "#ff8a4c"] as const;
// Where the sway stands at each quarter of the fall, as parts of the piece's sway.
export const SWAY_STEPS = [0.5, -0.28, 0.72, -0.12] as const;

export type ConfettiShape = "rect" | "round" | "triangle";

export interface ConfettiPiece {
  color: string;
  shape: ConfettiShape;
  widthPx: number;
  heightPx: number;
  leftPercent: number;
  delayS: number;
  durationS: number;
  // Signed: the side it sways to.
  swayPx: number;
  rotateStartDeg: number;
  // Signed: the direction it spins.
  spinDeg: number;
  opacity: number;
}

export function createPressCounter(
  presses = CELEBRATION_PRESSES,
  windowMs = CELEBRATION_WINDOW_MS,
): { press(now: number): boolean; reset(): void } {
  let times: number[] = [];
  return {
    press(now: number) {
      times = times.filter((at) => now - at < windowMs);
      times.push(now);
      if (times.length < presses) return false;
      times = [];
      return true;
    },
    reset() {
      times = [];
    },
  };
}

const between = (random: () => number, low: number, high: number) => low + random() * (high - low);
const side = (random: () => number) => (random() < 0.5 ? -1 : 1);

export function confettiShape(index: number): ConfettiShape {
  const number = index + 1;
  if (number % 5 === 0) return "triangle";
  if (number % 3 === 0) return "round";
  return "rect";
}

export function confettiPieces(random: () => number = Math.random, count = CONFETTI_COUNT): ConfettiPiece[] {
  return Array.from({ length: count }, (_, index) => {
    const widthPx = between(random, 5, 12);
    return {
      color: CONFETTI_COLORS[index % CONFETTI_COLORS.length]!,
      shape: confettiShape(index),
      widthPx,
      heightPx: widthPx * between(random, 0.45, 1.1),
      leftPercent: between(random, 0, 100),
      delayS: between(random, 0, 0.9),
      durationS: between(random, 4.6, 6.8),
      swayPx: between(random, 24, 100) * side(random),
      rotateStartDeg: between(random, 0, 360),
      spinDeg: between(random, 540, 1_440) * side(random),
      opacity: between(random, 0.72, 1),
    };
  });
}
