// The 44 particles of the weather effects: each one's place and motion follow
// from its index, so the layer looks the same on every draw.

interface Particle {
  left: string;
  rainDelay: string;
  snowDelay: string;
  duration: string;
  snowDuration: string;
  drift: string;
  height: string;
  opacity: number;
  slant: string;
  scale: number;
  width: string;
  blur: string;
}

const fixed = (value: number, digits = 3) => Number(value.toFixed(digits));

function particle(i: number): Particle {
  return {
    left: `${(2 + 37 * i) % 97}%`,
    rainDelay: `${fixed(-0.087 * i)}s`,
    snowDelay: `${fixed(-0.27 * i)}s`,
    duration: `${fixed(0.62 + 0.065 * (i % 7))}s`,
    snowDuration: `${fixed(3.8 + 0.42 * (i % 5))}s`,
    drift: `${-18 - 8 * (i % 6)}px`,
    height: `${14 + 7 * (i % 5)}px`,
    opacity: fixed(0.38 + 0.13 * (i % 4)),
    slant: `${6 + 2 * (i % 4)}deg`,
    scale: fixed(0.72 + 0.16 * (i % 4)),
    width: `${fixed(0.8 + 0.32 * (i % 4))}px`,
    blur: `${fixed(0.08 * (i % 5))}px`,
  };
}

export const PARTICLES: readonly Particle[] = Array.from({ length: 44 }, (_, i) => particle(i));

// One step of the parallax: the offset moves 0.095 of the way to its target
// and settles once closer than 0.05 px.
export function parallaxStep(current: { x: number; y: number }, target: { x: number; y: number }): { x: number; y: number; settled: boolean } {
  const dx = target.x - current.x;
  const dy = target.y - current.y;
  if (Math.abs(dx) < 0.05 && Math.abs(dy) < 0.05) return { ...target, settled: true };
  return { x: current.x + dx * 0.095, y: current.y + dy * 0.095, settled: false };
}

export function parallaxTarget(x: number, y: number, width: number, height: number): { x: number; y: number } {
  if (width <= 0 || height <= 0) return { x: 0, y: 0 };
  return { x: (x / width - 0.5) * 10, y: (y / height - 0.5) * 7 };
}
