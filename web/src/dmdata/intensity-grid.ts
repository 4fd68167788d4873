// The JMA estimated seismic intensity distribution (IXAC41): one BUFR file of
// quarter-mesh cells (about 250 m) with their estimated instrumental
// intensity. `decodeIntensityGrid` reads the single template the agency uses
// for it, in its plain and extended forms, and throws a GridDecodeError naming
// the text the page shows.

import { TextError } from "@/i18n/text-error";
import type { TextKey } from "@/i18n/text-tables";

export interface IntensityGrid {
  // Latitude index × 65,536 + longitude index, in 1/480° from the equator and 1/320° from 0°.
  cells: Uint32Array;
  // Estimated instrumental intensity × 10, one per cell.
  intensities: Uint8Array;
  // West, south, east, north: the outer edges of the cells, in degrees.
  bounds: [number, number, number, number];
  originAt: string;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  magnitude: number | null;
  test: boolean;
}

const GRID_TEXTS = {
  incomplete: "dmdata.error.gridIncomplete",
  edition: "dmdata.error.gridEdition",
  sectionLength: "dmdata.error.gridSection",
  trailer: "dmdata.error.gridTrailer",
  compression: "dmdata.error.gridCompression",
  template: "dmdata.error.gridTemplate",
  truncated: "dmdata.error.gridTruncated",
  ranges: "dmdata.error.gridRanges",
  time: "dmdata.error.gridTime",
  mesh: "dmdata.error.gridMesh",
  quarter: "dmdata.error.gridQuarter",
  capacity: "dmdata.error.gridCapacity",
  empty: "dmdata.error.gridEmpty",
} as const satisfies Record<string, TextKey>;

const MAX_GRID_CELLS = 4_000_000;
const NO_INTENSITY = 127;
const BITS_PER_CELL = 13;

// Section 3's descriptor list; the extended form inserts six more after the eleventh.
export const GRID_TEMPLATE: readonly number[] = [
  17664, 7937, 2241, 2246, 15363, 15362, 15362, 498, 49419, 49420, 496, 1282, 1538, 33403, 1853, 33280, 15361, 19712,
  7938, 1520, 1776, 1521, 1777, 18176, 7937, 1522, 1778, 17152, 7939, 1523, 1779, 15362,
];
export const GRID_TEMPLATE_EXTENDED: readonly number[] = [
  ...GRID_TEMPLATE.slice(0, 11),
  2242,
  497,
  1301,
  33406,
  1557,
  33280,
  ...GRID_TEMPLATE.slice(11),
];

// A file the decoder refuses, named by the text shown.
export class GridDecodeError extends TextError {}

function fail(key: TextKey): never {
  throw new GridDecodeError(key);
}

function uint24(bytes: Uint8Array, at: number): number {
  return (bytes[at]! << 16) | (bytes[at + 1]! << 8) | bytes[at + 2]!;
}

function asciiAt(bytes: Uint8Array, at: number, text: string): boolean {
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// Section 4's data, most significant bit first.
class BitReader {
  private position: number;
  constructor(
    private readonly bytes: Uint8Array,
    start: number,
    private readonly end: number,
  ) {
    this.position = start * 8;
  }

  get remaining(): number {
    return this.end * 8 - this.position;
  }

  read(bits: number): number {
    if (this.position + bits > this.end * 8) fail(GRID_TEXTS.truncated);
    let value = 0;
    let left = bits;
    while (left > 0) {
      const byte = this.bytes[this.position >> 3]!;
      const available = 8 - (this.position & 7);
      const take = available < left ? available : left;
      value = (value << take) | ((byte >> (available - take)) & ((1 << take) - 1));
      left -= take;
      this.position += take;
    }
    return value >>> 0;
  }

  // Null when every bit is set (a missing value).
  readOptional(bits: number): number | null {
    const value = this.read(bits);
    return value === 2 ** bits - 1 ? null : value;
  }

  skip(bits: number): void {
    if (this.position + bits > this.end * 8) fail(GRID_TEXTS.truncated);
    this.position += bits;
  }
}

interface Sections {
  edition: number;
  section3: [number, number];
  section4: [number, number];
}

function readSections(bytes: Uint8Array): Sections {
  const size = bytes.length;
  if (size < 50 || !asciiAt(bytes, 0, "BUFR") || !asciiAt(bytes, size - 4, "7777") || uint24(bytes, 4) !== size) {
    fail(GRID_TEXTS.incomplete);
  }
  const edition = bytes[7]!;
  if (edition !== 3 && edition !== 4) fail(GRID_TEXTS.edition);
  const endMarker = size - 4;
  let offset = 8;
  const section = (): [number, number] => {
    if (offset + 3 > endMarker) fail(GRID_TEXTS.sectionLength);
    const length = uint24(bytes, offset);
    if (length < 4 || offset + length > endMarker) fail(GRID_TEXTS.sectionLength);
    const start = offset;
    offset += length;
    return [start, length];
  };
  const [section1Start, section1Length] = section();
  const flagAt = edition === 3 ? 7 : 9;
  if (flagAt < section1Length && (bytes[section1Start + flagAt]! & 0x80) !== 0) section();
  const section3 = section();
  const section4 = section();
  if (offset !== endMarker) fail(GRID_TEXTS.trailer);
  return { edition, section3, section4 };
}

function isTemplate(descriptors: number[], template: readonly number[]): boolean {
  return descriptors.length === template.length && descriptors.every((value, i) => value === template[i]);
}

// True for the extended form.
function readTemplate(bytes: Uint8Array, [start, length]: [number, number]): boolean {
  if (length < 8 || bytes[start + 4] !== 0 || bytes[start + 5] !== 1 || (bytes[start + 6]! & 0x40) !== 0) {
    fail(GRID_TEXTS.compression);
  }
  const descriptors: number[] = [];
  for (let at = start + 7; at + 1 < start + length; at += 2) descriptors.push((bytes[at]! << 8) | bytes[at + 1]!);
  // Edition 3 pads the section to an even length with a zero byte.
  if (isTemplate(descriptors, GRID_TEMPLATE)) return false;
  if (isTemplate(descriptors, GRID_TEMPLATE_EXTENDED)) return true;
  fail(GRID_TEXTS.template);
}

function readOriginAt(reader: BitReader): string {
  const year = reader.read(12);
  const month = reader.read(4);
  const day = reader.read(6);
  const hour = reader.read(5);
  const minute = reader.read(6);
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) fail(GRID_TEXTS.time);
  return new Date(Date.UTC(year, month - 1, day, hour, minute)).toISOString();
}

export function decodeIntensityGrid(bytes: Uint8Array): IntensityGrid {
  const { section3, section4 } = readSections(bytes);
  const extended = readTemplate(bytes, section3);
  const reader = new BitReader(bytes, section4[0] + 4, section4[0] + section4[1]);

  const ranges = reader.read(8);
  if (ranges > 10) fail(GRID_TEXTS.ranges);
  reader.skip(ranges * 27);
  const test = reader.read(7) !== 0;
  const originAt = readOriginAt(reader);
  reader.skip(10);
  if (extended) reader.skip(7 + 10 + 16 + 13);
  const latitudeValue = reader.readOptional(15);
  const longitudeValue = reader.readOptional(16);
  const depthKm = reader.readOptional(14);
  const magnitudeValue = reader.readOptional(7);
  const firstLevelCount = reader.read(16);

  const capacity = Math.min(MAX_GRID_CELLS, Math.floor(reader.remaining / BITS_PER_CELL));
  const cells = new Uint32Array(capacity);
  const intensities = new Uint8Array(capacity);
  let count = 0;
  let minLat = Infinity;
  let minLon = Infinity;
  let maxLat = -Infinity;
  let maxLon = -Infinity;
  for (let first = 0; first < firstLevelCount; first++) {
    const a = reader.read(7);
    const b = reader.read(7);
    const c = reader.read(4);
    const d = reader.read(4);
    const thirdCount = reader.read(8);
    if (a > 89 || b > 79 || c > 7 || d > 7 || thirdCount > 100) fail(GRID_TEXTS.mesh);
    for (let third = 0; third < thirdCount; third++) {
      const e = reader.read(4);
      const f = reader.read(4);
      const cellCount = reader.read(8);
      if (e > 9 || f > 9 || cellCount > 16) fail(GRID_TEXTS.mesh);
      for (let cell = 0; cell < cellCount; cell++) {
        const q1 = reader.read(3) - 1;
        const q2 = reader.read(3) - 1;
        const code = reader.read(7);
        if (q1 < 0 || q1 > 3 || q2 < 0 || q2 > 3) fail(GRID_TEXTS.quarter);
        if (code === NO_INTENSITY) continue;
        if (count >= capacity) fail(GRID_TEXTS.capacity);
        const latIndex = a * 320 + c * 40 + e * 4 + (q1 >> 1) * 2 + (q2 >> 1);
        const lonIndex = (100 + b) * 320 + d * 40 + f * 4 + (q1 & 1) * 2 + (q2 & 1);
        cells[count] = latIndex * 65536 + lonIndex;
        intensities[count] = code;
        count++;
        if (latIndex < minLat) minLat = latIndex;
        if (latIndex > maxLat) maxLat = latIndex;
        if (lonIndex < minLon) minLon = lonIndex;
        if (lonIndex > maxLon) maxLon = lonIndex;
      }
    }
  }
  if (count === 0) fail(GRID_TEXTS.empty);
  return {
    cells: count === capacity ? cells : cells.slice(0, count),
    intensities: count === capacity ? intensities : intensities.slice(0, count),
    bounds: [minLon / 320, minLat / 480, (maxLon + 1) / 320, (maxLat + 1) / 480],
    originAt,
    latitude: latitudeValue === null ? null : (latitudeValue - 9000) / 100,
    longitude: longitudeValue === null ? null : (longitudeValue - 18000) / 100,
    depthKm,
    magnitude: magnitudeValue === null ? null : magnitudeValue / 10,
    test,
  };
}

export function gridByteLength(grid: IntensityGrid | null): number {
  return grid ? grid.cells.byteLength + grid.intensities.byteLength : 0;
}

// Colour of an intensity code (instrumental intensity × 10).
const COLOR_STEPS: ReadonlyArray<readonly [number, string]> = [
  [15, "#889299"],
  [25, "#5185b4"],
  [35, "#39a26b"],
  [45, "#d7c647"],
  [50, "#e3a518"],
  [55, "#e57d16"],
  [60, "#ed493b"],
  [65, "#b81446"],
];
const GRID_TOP_COLOR = "#7911a1";

export function gridCellColor(code: number): string {
  for (const [below, color] of COLOR_STEPS) if (code < below) return color;
  return GRID_TOP_COLOR;
}

export const GRID_LEGEND: ReadonlyArray<{ label: string; labelKey: TextKey; color: string }> = [
  { label: "0–1", labelKey: "dmdata.gridLegend.0", color: "#889299" },
  { label: "2", labelKey: "dmdata.gridLegend.1", color: "#5185b4" },
  { label: "3", labelKey: "dmdata.gridLegend.2", color: "#39a26b" },
  { label: "4", labelKey: "dmdata.gridLegend.3", color: "#d7c647" },
  { label: "5弱", labelKey: "dmdata.gridLegend.4", color: "#e3a518" },
  { label: "5强", labelKey: "dmdata.gridLegend.5", color: "#e57d16" },
  { label: "6弱", labelKey: "dmdata.gridLegend.6", color: "#ed493b" },
  { label: "6强", labelKey: "dmdata.gridLegend.7", color: "#b81446" },
  { label: "7", labelKey: "dmdata.gridLegend.8", color: GRID_TOP_COLOR },
];
