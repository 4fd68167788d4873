// The few calls the map fixture makes of packages that ship no types.
declare module "geojson-vt" {
  interface TileIndex {
    getTile(z: number, x: number, y: number): unknown | null;
  }
  export default function geojsonvt(data: unknown, options?: Record<string, unknown>): TileIndex;
}
declare module "vt-pbf" {
  export function fromGeojsonVt(layers: Record<string, unknown>, options?: { version?: number }): Uint8Array;
}
declare module "topojson-client" {
  export function feature(topology: unknown, object: unknown): { type: string; features?: unknown[] } & Record<string, unknown>;
  export function mesh(topology: unknown, object?: unknown, filter?: (a: unknown, b: unknown) => boolean): unknown;
}
