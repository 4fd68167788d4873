// The Christmas sleigh's route: from 23 December 08:00 UTC to 26 December
// 00:00 UTC it flies one round a day over eleven waypoints and back to the
// Arctic, each leg along the great circle between two waypoints.

export const SANTA_WAYPOINTS: readonly { name: string; lngLat: readonly [number, number] }[] = [
  { name: "arctic", lngLat: [25, 82] },
  { name: "pacific", lngLat: [179, 55] },
  { name: "oceania", lngLat: [170, -35] },
  { name: "eastAsia", lngLat: [125, 35] },
  { name: "southeastAsia", lngLat: [105, 10] },
  { name: "southAsia", lngLat: [75, 22] },
  { name: "middleEast", lngLat: [45, 30] },
  { name: "africa", lngLat: [25, -15] },
  { name: "europe", lngLat: [10, 50] },
  { name: "southAmerica", lngLat: [-55, -20] },
  { name: "northAmerica", lngLat: [-105, 40] },
];

const DAY_MS = 86_400_000;

// Whether the sleigh flies at this instant (Unix ms).
export function inSantaSeason(nowMs: number): boolean {
  const year = new Date(nowMs).getUTCFullYear();
  return nowMs >= Date.UTC(year, 11, 23, 8) && nowMs < Date.UTC(year, 11, 26, 0);
}

type Vector = [number, number, number];
const RAD = Math.PI / 180;

function toVector([lng, lat]: readonly [number, number]): Vector {
  return [Math.cos(lat * RAD) * Math.cos(lng * RAD), Math.cos(lat * RAD) * Math.sin(lng * RAD), Math.sin(lat * RAD)];
}

function toLngLat([x, y, z]: Vector): [number, number] {
  return [Math.atan2(y, x) / RAD, Math.atan2(z, Math.hypot(x, y)) / RAD];
}

// Spherical linear interpolation between two points, t in 0…1.
export function greatCirclePoint(from: readonly [number, number], to: readonly [number, number], t: number): [number, number] {
  const a = toVector(from);
  const b = toVector(to);
  const dot = Math.min(1, Math.max(-1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
  const angle = Math.acos(dot);
  if (angle < 1e-9) return [from[0], from[1]];
  const wa = Math.sin((1 - t) * angle) / Math.sin(angle);
  const wb = Math.sin(t * angle) / Math.sin(angle);
  return toLngLat([wa * a[0] + wb * b[0], wa * a[1] + wb * b[1], wa * a[2] + wb * b[2]]);
}

// Where the sleigh is at this instant: the day's share of the UTC day along the round.
export function sleighPosition(nowMs: number): [number, number] {
  const share = (((nowMs % DAY_MS) + DAY_MS) % DAY_MS) / DAY_MS;
  const legs = SANTA_WAYPOINTS.length;
  const along = share * legs;
  const leg = Math.min(legs - 1, Math.floor(along));
  const from = SANTA_WAYPOINTS[leg]!.lngLat;
  const to = SANTA_WAYPOINTS[(leg + 1) % legs]!.lngLat;
  return greatCirclePoint(from, to, along - leg);
}
