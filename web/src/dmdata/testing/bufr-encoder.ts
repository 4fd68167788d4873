// Writes estimated-intensity BUFR files the way the agency lays them out
// (editions 3 and 4, the plain and the extended template), for tests and
// benchmarks: the decoder is checked against files whose every value is known.

import { GRID_TEMPLATE, GRID_TEMPLATE_EXTENDED } from "../intensity-grid";

export interface GridCellSpec {
  q1: number;
  q2: number;
  code: number;
}

export interface ThirdMeshSpec {
  e: number;
  f: number;
  cells: GridCellSpec[];
}

export interface FirstMeshSpec {
  a: number;
  b: number;
  c: number;
  d: number;
  thirds: ThirdMeshSpec[];
}

export interface GridFileSpec {
  edition: 3 | 4;
  extended: boolean;
  test: boolean;
  // UTC.
  origin: { year: number; month: number; day: number; hour: number; minute: number };
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  magnitude: number | null;
  meshes: FirstMeshSpec[];
  ranges: number;
  optionalSection: boolean;
  descriptors?: readonly number[];
  // A first-level count other than the meshes written.
  meshCount?: number;
}

class BitWriter {
  private readonly bytes: number[] = [];
  private bitCount = 0;

  write(value: number, bits: number): void {
    for (let bit = bits - 1; bit >= 0; bit--) {
      const set = Math.floor(value / 2 ** bit) % 2 === 1;
      if (this.bitCount % 8 === 0) this.bytes.push(0);
      if (set) this.bytes[this.bytes.length - 1]! |= 0x80 >> this.bitCount % 8;
      this.bitCount++;
    }
  }

  missing(bits: number): void {
    this.write(2 ** bits - 1, bits);
  }

  finish(): number[] {
    return [...this.bytes];
  }
}

function uint24(value: number): number[] {
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

function section(content: number[], padEven: boolean): number[] {
  let length = content.length + 3;
  const padded = [...content];
  if (padEven && length % 2 === 1) {
    padded.push(0);
    length++;
  }
  return [...uint24(length), ...padded];
}

export function gridDataBits(spec: GridFileSpec): number[] {
  const writer = new BitWriter();
  writer.write(spec.ranges, 8);
  for (let i = 0; i < spec.ranges; i++) writer.write(0, 27);
  writer.write(spec.test ? 1 : 0, 7);
  const { year, month, day, hour, minute } = spec.origin;
  writer.write(year, 12);
  writer.write(month, 4);
  writer.write(day, 6);
  writer.write(hour, 5);
  writer.write(minute, 6);
  writer.write(0, 10);
  if (spec.extended) {
    writer.write(0, 7);
    writer.write(0, 10);
    writer.write(0, 16);
    writer.write(0, 13);
  }
  if (spec.latitude === null) writer.missing(15);
  else writer.write(Math.round(spec.latitude * 100) + 9000, 15);
  if (spec.longitude === null) writer.missing(16);
  else writer.write(Math.round(spec.longitude * 100) + 18000, 16);
  if (spec.depthKm === null) writer.missing(14);
  else writer.write(spec.depthKm, 14);
  if (spec.magnitude === null) writer.missing(7);
  else writer.write(Math.round(spec.magnitude * 10), 7);
  writer.write(spec.meshCount ?? spec.meshes.length, 16);
  for (const mesh of spec.meshes) {
    writer.write(mesh.a, 7);
    writer.write(mesh.b, 7);
    writer.write(mesh.c, 4);
    writer.write(mesh.d, 4);
    writer.write(mesh.thirds.length, 8);
    for (const third of mesh.thirds) {
      writer.write(third.e, 4);
      writer.write(third.f, 4);
      writer.write(third.cells.length, 8);
      for (const cell of third.cells) {
        writer.write(cell.q1, 3);
        writer.write(cell.q2, 3);
        writer.write(cell.code, 7);
      }
    }
  }
  return writer.finish();
}

export function encodeGridFile(parts: Partial<GridFileSpec> = {}): Uint8Array {
  const spec: GridFileSpec = {
    edition: 4,
    extended: false,
    test: false,
    origin: { year: 2026, month: 12, day: 14, hour: 7, minute: 29 },
    latitude: 35.7,
    longitude: 140.1,
    depthKm: 70,
    magnitude: 5.8,
    meshes: [],
    ranges: 0,
    optionalSection: false,
    ...parts,
  };
  const edition3 = spec.edition === 3;
  const flags = spec.optionalSection ? 0x80 : 0;
  const section1 = edition3
    ? section([0, 0, 34, 0, flags, 31, 0, 13, 0, 26, 12, 14, 7, 29, 0], true)
    : section([0, 0, 34, 0, 0, 0, flags, 31, 0, 0, 13, 0, 0x07, 0xea, 12, 14, 7, 29, 0], false);
  const section2 = spec.optionalSection ? section([0, 1, 2, 3], edition3) : [];
  const descriptors = spec.descriptors ?? (spec.extended ? GRID_TEMPLATE_EXTENDED : GRID_TEMPLATE);
  const section3 = section([0, 0, 1, 0x80, ...descriptors.flatMap((d) => [(d >> 8) & 0xff, d & 0xff])], edition3);
  const section4 = section([0, ...gridDataBits(spec)], edition3);
  const body = [...section1, ...section2, ...section3, ...section4];
  const total = 8 + body.length + 4;
  return Uint8Array.from([0x42, 0x55, 0x46, 0x52, ...uint24(total), spec.edition, ...body, 0x37, 0x37, 0x37, 0x37]);
}

// The cell of the worked example: first-level 5339, second-level 35, third-level 46, quarters 2 and 3.
export const EXAMPLE_MESH: FirstMeshSpec = {
  a: 53,
  b: 39,
  c: 3,
  d: 5,
  thirds: [{ e: 4, f: 6, cells: [{ q1: 2, q2: 3, code: 45 }] }],
};

// `count` cells spread over whole third-level meshes, codes cycling through the scale.
export function manyCellMeshes(count: number): FirstMeshSpec[] {
  const meshes: FirstMeshSpec[] = [];
  let left = count;
  for (let a = 40; a < 70 && left > 0; a++) {
    for (let b = 30; b < 50 && left > 0; b++) {
      for (let c = 0; c < 8 && left > 0; c++) {
        for (let d = 0; d < 8 && left > 0; d++) {
          const thirds: ThirdMeshSpec[] = [];
          for (let e = 0; e < 10 && left > 0; e++) {
            for (let f = 0; f < 10 && left > 0; f++) {
              const cells: GridCellSpec[] = [];
              for (let q = 0; q < 16 && left > 0; q++, left--) {
                cells.push({ q1: (q >> 2) + 1, q2: (q & 3) + 1, code: (a + b + e + f + q) % 70 });
              }
              thirds.push({ e, f, cells });
            }
          }
          meshes.push({ a, b, c, d, thirds });
        }
      }
    }
  }
  return meshes;
}

export function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}
