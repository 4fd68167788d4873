import { describe, expect, it } from "vitest";
import { checkWorldQuery, defaultWorldQuery, presetRange, WorldQueryClient, WorldQueryError, worldQueryUrl, type WorldEarthquakeQuery } from "./world-query";
import { BackgroundFormatError, depthColor, depthRgb, magnitudeSize, mercatorPosition, readBackground, selectionZoom, EARTH_RADIUS_M } from "./world-background";

const BASE = "https://usgs.example.test";
const QUERY: WorldEarthquakeQuery = { start: "2024-01-01", end: "2024-01-31", minMagnitude: 2.5, minDepth: 0, maxDepth: 1000 };

function feature(i: number) {
  return {
    type: "Feature",
    id: `us${i}`,
    properties: { type: "earthquake", time: Date.parse("2024-01-01T00:00:00Z") + i * 1000, mag: 4, place: `place ${i}`, updated: 0 },
    geometry: { type: "Point", coordinates: [140, 35, 10] },
  };
}

function keyOf(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return error instanceof WorldQueryError ? error.key : String(error);
  }
  return "ok";
}

describe("world query", () => {
  it("builds the FDSN address of a global query", () => {
    expect(worldQueryUrl(`${BASE}/`, QUERY)).toBe(
      `${BASE}/fdsnws/event/1/query?format=geojson&eventtype=earthquake&orderby=time&starttime=2024-01-01T00%3A00%3A00Z&endtime=2024-01-31T23%3A59%3A59.999Z&minmagnitude=2.5&mindepth=0&maxdepth=1000&limit=10001`,
    );
  });

  it.each([
    [{ west: 170, east: -170, south: -10, north: 10 }, "minlatitude=-10&maxlatitude=10&minlongitude=170&maxlongitude=190"],
    [{ west: 170, east: 190, south: -95, north: 95 }, "minlatitude=-90&maxlatitude=90&minlongitude=170&maxlongitude=190"],
    [{ west: -200, east: -160, south: 0, north: 1 }, "minlatitude=0&maxlatitude=1&minlongitude=160&maxlongitude=200"],
    [{ west: -180, east: 180, south: 0, north: 1 }, "minlatitude=0&maxlatitude=1"],
    [{ west: -300, east: 300, south: 0, north: 1 }, "minlatitude=0&maxlatitude=1"],
  ])("queries the view %j with %s", (bounds, tail) => {
    const url = new URL(worldQueryUrl(BASE, { ...QUERY, bounds }));
    const keep = ["minlatitude", "maxlatitude", "minlongitude", "maxlongitude"];
    expect([...url.searchParams].filter(([name]) => keep.includes(name)).map(([n, v]) => `${n}=${v}`).join("&")).toBe(tail);
  });

  it.each([
    [{ ...QUERY, start: "2024-02-01" }, false, null, "worldExplorer.invalidDates"],
    [{ ...QUERY, end: "2024-02-30" }, false, null, "worldExplorer.invalidDates"],
    [{ ...QUERY, minDepth: 20, maxDepth: 10 }, false, null, "worldExplorer.invalidRanges"],
    [{ ...QUERY, maxDepth: 1001 }, false, null, "worldExplorer.invalidRanges"],
    [{ ...QUERY, minMagnitude: Number.NaN }, false, null, "worldExplorer.invalidRanges"],
    [QUERY, true, null, "worldExplorer.mapNotReady"],
    [QUERY, true, { west: 0, east: 10, south: 20, north: 10 }, "worldExplorer.invalidView"],
    [QUERY, true, { west: 0, east: 10, south: 0, north: 10 }, "ok"],
  ])("checks %j (map view %s, %j)", (query, useView, view, key) => {
    expect(keyOf(() => checkWorldQuery(query, useView, view))).toBe(key);
  });

  it("defaults to the last 30 days and offers presets", () => {
    const now = Date.parse("2024-03-31T12:00:00Z");
    expect(defaultWorldQuery(now)).toEqual({ start: "2024-03-01", end: "2024-03-31", minMagnitude: 2.5, minDepth: 0, maxDepth: 1000 });
    expect(presetRange("365d", now)).toEqual({ start: "2023-04-01", end: "2024-03-31" });
    expect(presetRange("2000", now)).toEqual({ start: "2000-01-01", end: "2024-03-31" });
  });
});

describe("world query client", () => {
  function client(respond: (url: string) => Response) {
    const now = { value: 1_000_000 };
    const calls: string[] = [];
    const fetcher = (async (input: RequestInfo | URL, init?: RequestInit) => {
      calls.push(String(input));
      if (init?.signal?.aborted) throw init.signal.reason;
      return respond(String(input));
    }) as typeof fetch;
    return { calls, now, queries: new WorldQueryClient({ fetch: fetcher, base: () => BASE, now: () => now.value }) };
  }

  it("shows 10,000 of 10,001 results, newest first, and marks the result truncated", async () => {
    const body = JSON.stringify({ type: "FeatureCollection", features: Array.from({ length: 10_001 }, (_, i) => feature(i)) });
    const { queries } = client(() => new Response(body));
    const result = await queries.run(QUERY);
    expect([result.events.length, result.truncated, result.events[0]!.sourceEventId, result.events.at(-1)!.sourceEventId]).toEqual([10_000, true, "us10000", "us1"]);
  });

  it("reads 204 as no events and reuses a result for five minutes unless forced", async () => {
    const { queries, calls, now } = client(() => new Response(null, { status: 204 }));
    expect((await queries.run(QUERY)).events).toEqual([]);
    await queries.run(QUERY);
    expect(calls).toHaveLength(1);
    await queries.run(QUERY, true);
    expect(calls).toHaveLength(2);
    now.value += 5 * 60_000;
    await queries.run(QUERY);
    expect(calls).toHaveLength(3);
  });

  it("aborts the query in flight when a new one starts", async () => {
    let release: (() => void) | null = null;
    const signals: AbortSignal[] = [];
    const fetcher = ((_input: RequestInfo | URL, init?: RequestInit) => {
      signals.push(init!.signal!);
      return new Promise<Response>((resolve, reject) => {
        init!.signal!.addEventListener("abort", () => reject(init!.signal!.reason));
        release = () => resolve(new Response(JSON.stringify({ features: [feature(1)] })));
      });
    }) as typeof fetch;
    const queries = new WorldQueryClient({ fetch: fetcher, base: () => BASE, now: () => 0 });
    const first = queries.run(QUERY);
    const second = queries.run({ ...QUERY, minMagnitude: 5 });
    await expect(first).rejects.toMatchObject({ name: "AbortError" });
    expect(signals[0]!.aborted).toBe(true);
    release!();
    expect((await second).events).toHaveLength(1);
  });

  it("fails on a non-2xx answer with the status", async () => {
    const { queries } = client(() => new Response("no", { status: 500 }));
    await expect(queries.run(QUERY)).rejects.toThrow("HTTP 500");
  });
});

// A generated background file (synthetic points, same layout as the shipped format).
function syntheticBackground(points: Array<[number, number, number]>, extraBytes = 0): ArrayBuffer {
  const buffer = new ArrayBuffer(points.length * 12 + extraBytes);
  const view = new DataView(buffer);
  points.forEach(([longitude, latitude, z], i) => {
    view.setFloat32(i * 12, longitude, true);
    view.setFloat32(i * 12 + 4, latitude, true);
    view.setFloat32(i * 12 + 8, z, true);
  });
  return buffer;
}

describe("background file", () => {
  it.each([
    ["a 340,669-byte file", 340_669],
    ["an empty file", 0],
    ["a file over 720,000 bytes", 720_012],
  ])("refuses %s", (_name, size) => {
    expect(() => readBackground(new ArrayBuffer(size))).toThrow(BackgroundFormatError);
    expect(() => readBackground(new ArrayBuffer(size))).toThrow("worldExplorer.backgroundFormat");
  });

  it("reads points, leaving out those above the surface or off the globe", () => {
    const points = readBackground(
      syntheticBackground([
        [142.5, 38.1, -24_000],
        [-70, -20, -600_000],
        [10, 45, 500],
        [200, 0, -1000],
        [Number.NaN, 0, -1000],
      ]),
    );
    expect(points.count).toBe(2);
    expect([...points.values].map((value) => Math.round(value * 10) / 10)).toEqual([142.5, 38.1, 24, -70, -20, 600]);
    expect(readBackground(syntheticBackground(new Array(28_389).fill([0, 0, -1000]))).count).toBe(28_389);
  });
});

describe("depth colours and positions", () => {
  it.each([
    [0, "#ef5675"],
    [650, "#7776b6"],
    [600, "#7776b6"],
    [-5, "#ef5675"],
    [null, "#94a3b8"],
  ])("depth %s km is %s", (depth, colour) => {
    expect(depthColor(depth)).toBe(colour);
  });

  it("puts 50 km halfway between the first two stops", () => {
    const [first, second] = [depthRgb(0), depthRgb(100)];
    depthRgb(50).forEach((channel, i) => expect(Math.abs(channel - (first[i]! + second[i]!) / 2)).toBeLessThanOrEqual(0.5));
  });

  it("places depth on the Mercator scale of the latitude", () => {
    const [x, y, z] = mercatorPosition(0, 0, (2 * Math.PI * EARTH_RADIUS_M) / 1000);
    expect([x, y]).toEqual([0.5, 0.5]);
    expect(z).toBeCloseTo(-1, 12);
    const [, , z60] = mercatorPosition(10, 60, 100);
    expect(z60).toBeCloseTo(-(100_000 / (2 * Math.PI * EARTH_RADIUS_M * 0.5)), 12);
    expect(mercatorPosition(0, 89, 0)[1]).toBeCloseTo(mercatorPosition(0, 85.051129, 0)[1], 12);
  });

  it.each([
    [null, 4],
    [1, 4],
    [5, 8],
    [9, 12],
  ])("magnitude %s draws %s px", (magnitude, size) => {
    expect(magnitudeSize(magnitude)).toBeCloseTo(size, 9);
  });

  it("frames deep events wider", () => {
    expect(selectionZoom(10, 1)).toBe(6);
    expect(selectionZoom(600, 10)).toBe(2.3);
  });
});
