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
export const jma2001BadRow = (row: string) => `JMA2001 走时表存在无法解析的记录：${row}`;
export const DISTANT_BAD_SAMPLE = "Invalid JB travel-time sample";
export const IASP91_INVALID = "Invalid IASP91 travel-time table";
export const COEFFICIENTS_INVALID = "Invalid JMA2001 coefficient table";

export const SREV_COEFFICIENT_COUNT = 1704;

// At most this many rows are read from one table text.
const MAX_TABLE_ROWS = 100_000;

const ROW_PATTERN = /^P\s+(\S+)\s+S\s+(\S+)\s+(\S+)\s+(\S+)$/;

interface Sample {
  p: number;
  s: number;
  depth: number;
  distance: number;
  row: string;
}

function parseSample(row: string): Sample | null {
  const match = ROW_PATTERN.exec(row);
  if (!match) return null;
  const [p, s, depth, distance] = match.slice(1).map(Number) as [number, number, number, number];
  const values = [p, s, depth, distance];
  if (!values.every((value) => Number.isFinite(value) && value >= 0)) return null;
  return { p, s, depth, distance, row };
}

// `badRow` names the fault of one row; the grid must be complete (every depth
// with the same distances, each sample once).
function parseRowTable(text: string, badRow: (row: string) => string, empty: string): TableResult<TravelTimeGrid> {
  const samples: Sample[] = [];
  for (const line of text.split(/\r?\n/)) {
    const row = line.trim();
    if (row === "") continue;
    if (samples.length >= MAX_TABLE_ROWS) return { ok: false, error: badRow(row) };
    const sample = parseSample(row);
    if (!sample) return { ok: false, error: badRow(row) };
    samples.push(sample);
  }
  if (samples.length === 0) return { ok: false, error: empty };
  return gridOf(samples, badRow);
}

function gridOf(samples: Sample[], badRow: (row: string) => string): TableResult<TravelTimeGrid> {
  const depths = [...new Set(samples.map((sample) => sample.depth))].sort((a, b) => a - b);
  const distances = [...new Set(samples.map((sample) => sample.distance))].sort((a, b) => a - b);
  const depthIndex = new Map(depths.map((depth, index) => [depth, index]));
  const distanceIndex = new Map(distances.map((distance, index) => [distance, index]));
  const size = depths.length * distances.length;
  const pSeconds = new Float64Array(size).fill(Number.NaN);
  const sSeconds = new Float64Array(size).fill(Number.NaN);
  for (const sample of samples) {
    const cell = depthIndex.get(sample.depth)! * distances.length + distanceIndex.get(sample.distance)!;
    if (!Number.isNaN(pSeconds[cell]!)) return { ok: false, error: badRow(sample.row) };
    pSeconds[cell] = sample.p;
    sSeconds[cell] = sample.s;
  }
  if (samples.length !== size) {
    // Some depth lacks a distance another depth has: name a row of that depth.
    const counts = new Map<number, number>();
    for (const sample of samples) counts.set(sample.depth, (counts.get(sample.depth) ?? 0) + 1);
    const short = samples.find((sample) => counts.get(sample.depth)! < distances.length) ?? samples[0]!;
    return { ok: false, error: badRow(short.row) };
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

function timeGrid(rows: unknown, depthCount: number, angleCount: number): Float64Array | null {
  if (!Array.isArray(rows) || rows.length !== depthCount) return null;
  const grid = new Float64Array(depthCount * angleCount);
  for (let depth = 0; depth < depthCount; depth += 1) {
    const row: unknown = rows[depth];
    if (!Array.isArray(row) || row.length !== angleCount) return null;
    for (let angle = 0; angle < angleCount; angle += 1) {
      const time: unknown = row[angle];
      if (time === null) grid[depth * angleCount + angle] = Number.NaN;
      else if (typeof time === "number" && Number.isFinite(time) && time >= 0) grid[depth * angleCount + angle] = time;
      else return null;
    }
  }
  return grid;
}

export function parseIasp91Table(text: string): TableResult<AngleTravelTimeGrid> {
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    return { ok: false, error: IASP91_INVALID };
  }
  if (typeof document !== "object" || document === null) return { ok: false, error: IASP91_INVALID };
  const { depthsKm, anglesDegrees, p, s } = document as Record<string, unknown>;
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
