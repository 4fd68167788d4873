// The beach-ball of a moment tensor: a lower-hemisphere equal-area projection
// on a circle of radius 50, the compressional part filled.
//
// The square −50…50 is sampled on a 2-unit grid (cells centred more than 52
// from the origin are skipped; the drawing is clipped to the circle). A cell
// positive at all four corners is filled whole; a mixed cell is split into two
// triangles and the positive part of each is found by linear interpolation
// along its edges. Coordinates are the drawing's: x east, y down (south).

import type { FocalMechanism } from "@/catalogue/catalogue-report";

export const BALL_RADIUS = 50;
const STEP = 2;
const CELL_REACH = 52;

export type Tensor = Record<"mrr" | "mtt" | "mpp" | "mrt" | "mrp" | "mtp", number>;
export type Point = [number, number];

const COMPONENTS = ["mrr", "mtt", "mpp", "mrt", "mrp", "mtp"] as const;

export function completeTensor(mechanism: Pick<FocalMechanism, "tensor">): Tensor | null {
  const tensor = mechanism.tensor ?? {};
  for (const name of COMPONENTS) {
    const value = tensor[name];
    if (typeof value !== "number" || !Number.isFinite(value)) return null;
  }
  return tensor as Tensor;
}

// The radiation amplitude of a ray leaving downwards through the projected point.
export function amplitudeAt(tensor: Tensor, x: number, y: number): number {
  const r = Math.min(1, Math.hypot(x, y) / BALL_RADIUS);
  const incidence = 2 * Math.asin(r / Math.SQRT2);
  const azimuth = Math.atan2(x, -y);
  const a = -Math.cos(incidence);
  const b = -Math.sin(incidence) * Math.cos(azimuth);
  const c = Math.sin(incidence) * Math.sin(azimuth);
  return (
    tensor.mrr * a * a + tensor.mtt * b * b + tensor.mpp * c * c + 2 * (tensor.mrt * a * b + tensor.mrp * a * c + tensor.mtp * b * c)
  );
}

interface Sample {
  point: Point;
  value: number;
}

// The positive part of a triangle (a polygon of 3 or 4 corners), or null.
function positivePart(corners: readonly Sample[]): Point[] | null {
  const polygon: Point[] = [];
  for (let index = 0; index < corners.length; index++) {
    const current = corners[index]!;
    const next = corners[(index + 1) % corners.length]!;
    if (current.value > 0) polygon.push(current.point);
    if (current.value > 0 !== next.value > 0) {
      const t = current.value / (current.value - next.value);
      polygon.push([
        current.point[0] + t * (next.point[0] - current.point[0]),
        current.point[1] + t * (next.point[1] - current.point[1]),
      ]);
    }
  }
  return polygon.length >= 3 ? polygon : null;
}

export function mechanismPolygons(tensor: Tensor): Point[][] {
  const count = (2 * BALL_RADIUS) / STEP + 1;
  // Rounding leaves a nodal line a hair's breadth either side of zero; it is zero.
  const epsilon = 1e-9 * Math.max(...Object.values(tensor).map(Math.abs));
  const values: number[] = [];
  for (let row = 0; row < count; row++) {
    for (let column = 0; column < count; column++) {
      const value = amplitudeAt(tensor, -BALL_RADIUS + column * STEP, -BALL_RADIUS + row * STEP);
      values.push(Math.abs(value) <= epsilon ? 0 : value);
    }
  }
  const sample = (column: number, row: number): Sample => ({
    point: [-BALL_RADIUS + column * STEP, -BALL_RADIUS + row * STEP],
    value: values[row * count + column]!,
  });
  const polygons: Point[][] = [];
  for (let row = 0; row < count - 1; row++) {
    for (let column = 0; column < count - 1; column++) {
      const centreX = -BALL_RADIUS + column * STEP + STEP / 2;
      const centreY = -BALL_RADIUS + row * STEP + STEP / 2;
      if (Math.hypot(centreX, centreY) > CELL_REACH) continue;
      const topLeft = sample(column, row);
      const topRight = sample(column + 1, row);
      const bottomRight = sample(column + 1, row + 1);
      const bottomLeft = sample(column, row + 1);
      const corners = [topLeft, topRight, bottomRight, bottomLeft];
      const positive = corners.filter((corner) => corner.value > 0).length;
      if (positive === 0) continue;
      if (positive === 4) {
        polygons.push(corners.map((corner) => corner.point));
        continue;
      }
      for (const triangle of [[topLeft, topRight, bottomRight], [topLeft, bottomRight, bottomLeft]]) {
        const part = positivePart(triangle);
        if (part) polygons.push(part);
      }
    }
  }
  return polygons;
}

const round = (value: number) => String(Math.round(value * 100) / 100);

// One SVG path of all filled polygons.
export function mechanismPath(tensor: Tensor): string {
  return mechanismPolygons(tensor)
    .map((polygon) => `M${polygon.map(([x, y]) => `${round(x)} ${round(y)}`).join("L")}Z`)
    .join("");
}
