// The travel-time tables the front end carries (web/data/), parsed into flat
// grids. Parsing happens once per page when the table chunk loads; a table that
// does not parse is a fault of the build, so the texts below are meant for the
// table tests rather than for the user.

export type Phase = "p" | "s";

export type TableResult<T> = { ok: true; value: T } | { ok: false; error: string };

// Rows "P t S t depth distance" on a full depth × distance grid.
export interface TravelTimeGrid {
  depthsKm: Float64Array;
  distancesKm: Float64Array;
  // Row-major: index depth × distances + distance.
  pSeconds: Float64Array;
  sSeconds: Float64Array;
}

// First-arrival times by depth and epicentral angle; NaN where none arrives.
export interface AngleTravelTimeGrid {
  depthsKm: Float64Array;
  anglesDegrees: Float64Array;
  pSeconds: Float64Array;
  sSeconds: Float64Array;
}

export const JMA2001_EMPTY = "JMA2001 走时表为空";
const jma2001BadRow = (row: string) => `JMA2001 走时表存在无法解析的记录：${row}`;
export const DISTANT_BAD_SAMPLE = "Invalid JB travel-time sample";
export const IASP91_INVALID = "Invalid IASP91 travel-time table";
export const COEFFICIENTS_INVALID = "Invalid JMA2001 coefficient table";

const SREV_COEFFICIENT_COUNT = 1704;

// At most this many rows are read from one table text.
const MAX_TABLE_ROWS = 100_000;

const WHITESPACE = /\s+/;

// A row's four numbers, or null when it is not "P t S t depth distance" with
// finite, non-negative values.
function parseRow(row: string): [number, number, number, number] | null {
  const fields = row.split(WHITESPACE);
  if (fields.length !== 6 || fields[0] !== "P" || fields[2] !== "S") return null;
  const values: [number, number, number, number] = [Number(fields[1]), Number(fields[3]), Number(fields[4]), Number(fields[5])];
  for (const value of values) if (!(value >= 0 && value < Number.POSITIVE_INFINITY)) return null;
  return values;
}

// Columns of the parsed rows, with each row's text kept for naming faults.
interface Samples {
  p: number[];
  s: number[];
  depth: number[];
  distance: number[];
  rows: string[];
}

// `badRow` names the fault of one row; the grid must be complete (every depth
// with the same distances, each sample once).
function parseRowTable(text: string, badRow: (row: string) => string, empty: string): TableResult<TravelTimeGrid> {
  const samples: Samples = { p: [], s: [], depth: [], distance: [], rows: [] };
  for (const line of text.split("\n")) {
    const row = line.trim();
    if (row === "") continue;
    const values = samples.rows.length < MAX_TABLE_ROWS ? parseRow(row) : null;
    if (!values) return { ok: false, error: badRow(row) };
    samples.p.push(values[0]);
    samples.s.push(values[1]);
    samples.depth.push(values[2]);
    samples.distance.push(values[3]);
    samples.rows.push(row);
  }
  if (samples.rows.length === 0) return { ok: false, error: empty };
  return gridOf(samples, badRow);
}

function sortedDistinct(values: number[]): number[] {
  return [...new Set(values)].sort((a, b) => a - b);
}

function gridOf(samples: Samples, badRow: (row: string) => string): TableResult<TravelTimeGrid> {
  const depths = sortedDistinct(samples.depth);
  const distances = sortedDistinct(samples.distance);
  const depthIndex = new Map(depths.map((depth, index) => [depth, index]));
  const distanceIndex = new Map(distances.map((distance, index) => [distance, index]));
  const size = depths.length * distances.length;
  const pSeconds = new Float64Array(size).fill(Number.NaN);
  const sSeconds = new Float64Array(size).fill(Number.NaN);
  const count = samples.rows.length;
  for (let index = 0; index < count; index += 1) {
    const cell = depthIndex.get(samples.depth[index]!)! * distances.length + distanceIndex.get(samples.distance[index]!)!;
    if (!Number.isNaN(pSeconds[cell]!)) return { ok: false, error: badRow(samples.rows[index]!) };
    pSeconds[cell] = samples.p[index]!;
    sSeconds[cell] = samples.s[index]!;
  }
  if (count !== size) {
    // Some depth lacks a distance another depth has: name a row of that depth.
    const perDepth = new Map<number, number>();
    for (const depth of samples.depth) perDepth.set(depth, (perDepth.get(depth) ?? 0) + 1);
    const short = samples.depth.findIndex((depth) => perDepth.get(depth)! < distances.length);
    return { ok: false, error: badRow(samples.rows[Math.max(0, short)]!) };
  }
  return {
    ok: true,
    value: { depthsKm: Float64Array.from(depths), distancesKm: Float64Array.from(distances), pSeconds, sSeconds },
  };
}

export function parseJma2001Table(text: string): TableResult<TravelTimeGrid> {
  return parseRowTable(text, jma2001BadRow, JMA2001_EMPTY);
}

export function parseDistantTable(text: string): TableResult<TravelTimeGrid> {
  return parseRowTable(text, () => DISTANT_BAD_SAMPLE, DISTANT_BAD_SAMPLE);
}

function isAscendingNumbers(value: unknown): value is number[] {
  return (
    Array.isArray(value) &&
    value.length > 0 &&
    value.every((item, index) => typeof item === "number" && Number.isFinite(item) && (index === 0 || item > value[index - 1]))
  );
}

// One row per depth of one entry per column, each a time or null (NaN);
// `minimum` bounds the times from below.
function timeGrid(rows: unknown, depthCount: number, columnCount: number, minimum = 0): Float64Array | null {
  if (!Array.isArray(rows) || rows.length !== depthCount) return null;
  const grid = new Float64Array(depthCount * columnCount);
  for (let depth = 0; depth < depthCount; depth += 1) {
    const row: unknown = rows[depth];
    if (!Array.isArray(row) || row.length !== columnCount) return null;
    for (let column = 0; column < columnCount; column += 1) {
      const time: unknown = row[column];
      if (time === null) grid[depth * columnCount + column] = Number.NaN;
      else if (typeof time === "number" && Number.isFinite(time) && time >= minimum) grid[depth * columnCount + column] = time;
      else return null;
    }
  }
  return grid;
}

// The members of a JSON object text, or null when it is not one.
function jsonObjectMembers(text: string): Record<string, unknown> | null {
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    return null;
  }
  return typeof document === "object" && document !== null && !Array.isArray(document) ? (document as Record<string, unknown>) : null;
}

export function parseIasp91Table(text: string): TableResult<AngleTravelTimeGrid> {
  const members = jsonObjectMembers(text);
  if (!members) return { ok: false, error: IASP91_INVALID };
  const { depthsKm, anglesDegrees, p, s } = members;
  if (!isAscendingNumbers(depthsKm) || !isAscendingNumbers(anglesDegrees)) return { ok: false, error: IASP91_INVALID };
  const pSeconds = timeGrid(p, depthsKm.length, anglesDegrees.length);
  const sSeconds = timeGrid(s, depthsKm.length, anglesDegrees.length);
  if (!pSeconds || !sSeconds) return { ok: false, error: IASP91_INVALID };
  return {
    ok: true,
    value: { depthsKm: Float64Array.from(depthsKm), anglesDegrees: Float64Array.from(anglesDegrees), pSeconds, sSeconds },
  };
}

// The 1,704 hypocentre coefficients: four blocks (P radius, S radius, P time,
// S time) of 71 depth rows (0–700 km by 10 km) × 6.
export function parseSrevCoefficients(text: string): TableResult<Float64Array> {
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    return { ok: false, error: COEFFICIENTS_INVALID };
  }
  if (
    !Array.isArray(document) ||
    document.length !== SREV_COEFFICIENT_COUNT ||
    !document.every((value) => typeof value === "number" && Number.isFinite(value))
  ) {
    return { ok: false, error: COEFFICIENTS_INVALID };
  }
  return { ok: true, value: Float64Array.from(document as number[]) };
}

// The direct P/S grid (iasp91-direct-ps.json), read by the back end's rules:
// both axes at least two finite values in strictly ascending order, one row per
// depth of one entry per distance, each entry a time or null (no time: NaN).
export interface DirectPsGrid {
  depthsKm: Float64Array;
  distancesDegrees: Float64Array;
  pSeconds: Float64Array;
  sSeconds: Float64Array;
}

export const DIRECT_PS_INVALID = "Invalid IASP91 direct P/S grid";

function isAxis(value: unknown): value is number[] {
  return isAscendingNumbers(value) && value.length >= 2;
}

export function parseDirectPsGrid(text: string): TableResult<DirectPsGrid> {
  const members = jsonObjectMembers(text);
  if (!members) return { ok: false, error: DIRECT_PS_INVALID };
  const { depthsKm, distancesDegrees, seconds, sSeconds } = members;
  if (!isAxis(depthsKm) || !isAxis(distancesDegrees)) return { ok: false, error: DIRECT_PS_INVALID };
  // The back end takes any finite time here.
  const p = timeGrid(seconds, depthsKm.length, distancesDegrees.length, Number.NEGATIVE_INFINITY);
  const s = timeGrid(sSeconds, depthsKm.length, distancesDegrees.length, Number.NEGATIVE_INFINITY);
  if (!p || !s) return { ok: false, error: DIRECT_PS_INVALID };
  return {
    ok: true,
    value: { depthsKm: Float64Array.from(depthsKm), distancesDegrees: Float64Array.from(distancesDegrees), pSeconds: p, sSeconds: s },
  };
}
