import { describe, expect, it } from "vitest";
import { computed } from "vue";

import {
  createGlobalVs30Cache,
  createJshisSiteCache,
  jshisCellOf,
  parseJshisAnswer,
  parseVs30Answer,
  vs30CellOf,
  type SiteCell,
} from "./site-amplification";

const DAY = 24 * 60 * 60 * 1000;
const START = Date.UTC(2026, 11, 14, 12, 0, 0);

class MemoryStorage {
  readonly items = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new DOMException("quota", "QuotaExceededError");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

// A service whose answers the test releases one by one.
function scriptedService() {
  const calls: { cell: SiteCell; answer(value: unknown): void; fail(reason: unknown): void }[] = [];
  return {
    calls,
    fetchAnswer: (cell: SiteCell) =>
      new Promise<unknown>((answer, fail) => {
        calls.push({ cell, answer, fail });
      }),
  };
}

function settings() {
  const storage = new MemoryStorage();
  const clock = { now: START };
  return { storage, clock, now: () => clock.now, storageOf: () => storage as unknown as Storage };
}

function jshisAnswer(cell: SiteCell, arv: unknown = 1.95, meshcode = "5339452644") {
  const [x0, x1, y0, y1] = [cell.longitude - 0.002, cell.longitude + 0.002, cell.latitude - 0.002, cell.latitude + 0.002];
  return {
    status: "Success",
    metaData: { version: "V4" },
    features: [
      {
        type: "Feature",
        properties: { ARV: arv, meshcode },
        geometry: { type: "Polygon", coordinates: [[[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]] },
      },
    ],
  };
}

function vs30Answer(cell: SiteCell, mosaic: unknown = 412.5, slope: unknown = 0.01, dx = 0) {
  return { features: [{ attributes: { mosaic, slope }, geometry: { x: cell.longitude + dx, y: cell.latitude } }] };
}

const tokyo = { longitude: 139.7671, latitude: 35.6812 };
const sanFrancisco = { longitude: -122.4194, latitude: 37.7749 };

describe("cells", () => {
  it("J-SHIS: 1/320° × 1/480° cells within 122–154° E, 20–47° N, requested at the centre", () => {
    const cell = jshisCellOf(tokyo)!;
    expect(cell.key).toBe("44725:17126");
    expect(cell.longitude).toBeCloseTo(139.7671875, 9);
    expect(cell.latitude).toBeCloseTo(35.6802083, 6);
    expect(jshisCellOf({ longitude: 121.9, latitude: 35 })).toBeNull();
    expect(jshisCellOf({ longitude: 140, latitude: 47.01 })).toBeNull();
    expect(jshisCellOf({ longitude: Number.NaN, latitude: 35 })).toBeNull();
  });

  it("Vs30: 30-arc-second cells, requested at the cell point", () => {
    const cell = vs30CellOf(sanFrancisco)!;
    expect(cell.key).toBe("-14690:4533");
    expect(cell.longitude).toBeCloseTo(-122.416667, 6);
    expect(cell.latitude).toBeCloseTo(37.775, 9);
    expect(vs30CellOf({ longitude: 0.001, latitude: -0.001 })!.key).toBe("0:0");
    expect(vs30CellOf({ longitude: 10, latitude: -56.5 })).toBeNull();
    expect(vs30CellOf({ longitude: 180.5, latitude: 0 })).toBeNull();
  });
});

describe("service answers", () => {
  const jCell = jshisCellOf(tokyo)!;
  const vCell = vs30CellOf(sanFrancisco)!;
  const outside = { ...jCell, longitude: jCell.longitude + 1 };
  const answers: [string, () => unknown, unknown][] = [
    ["J-SHIS site", () => parseJshisAnswer(jshisAnswer(jCell), jCell), { factor: 1.95, meshcode: "5339452644", version: "V4" }],
    ["J-SHIS ARV as text, meshcode with N", () => parseJshisAnswer(jshisAnswer(jCell, "0.87", "5339452644N"), jCell)?.factor, 0.87],
    ["J-SHIS 404 (null)", () => parseJshisAnswer(null, jCell), null],
    ["J-SHIS ARV 12", () => parseJshisAnswer(jshisAnswer(jCell, 12), jCell), null],
    ["J-SHIS ARV 0", () => parseJshisAnswer(jshisAnswer(jCell, 0), jCell), null],
    ["J-SHIS nine-digit meshcode", () => parseJshisAnswer(jshisAnswer(jCell, 1, "533945264"), jCell), null],
    ["J-SHIS cell outside the polygon", () => parseJshisAnswer(jshisAnswer(outside), jCell), null],
    ["J-SHIS status Error", () => parseJshisAnswer({ ...jshisAnswer(jCell), status: "Error" }, jCell), "Invalid J-SHIS response"],
    ["J-SHIS version V3", () => parseJshisAnswer({ ...jshisAnswer(jCell), metaData: { version: "V3" } }, jCell), "Invalid J-SHIS response"],
    ["J-SHIS without features", () => parseJshisAnswer({ status: "Success", metaData: { version: "V4" } }, jCell), "Invalid J-SHIS response"],
    ["Vs30 site", () => parseVs30Answer(vs30Answer(vCell), vCell), { vs30: 412.5, source: "usgs-vs30", resolutionArcSeconds: 30 }],
    ["Vs30 no feature", () => parseVs30Answer({ features: [] }, vCell), null],
    ["Vs30 mosaic 600 with slope 600", () => parseVs30Answer(vs30Answer(vCell, 600, 600), vCell), null],
    ["Vs30 mosaic 600 with slope 0.2", () => parseVs30Answer(vs30Answer(vCell, 600, 0.2), vCell)?.vs30, 600],
    ["Vs30 mosaic 97", () => parseVs30Answer(vs30Answer(vCell, 97), vCell), "Invalid USGS Vs30 response"],
    ["Vs30 mosaic as text", () => parseVs30Answer(vs30Answer(vCell, "400"), vCell), "Invalid USGS Vs30 response"],
    ["Vs30 error member", () => parseVs30Answer({ error: { code: 400 } }, vCell), "Invalid USGS Vs30 response"],
    ["Vs30 transfer limit", () => parseVs30Answer({ ...vs30Answer(vCell), exceededTransferLimit: true }, vCell), "Invalid USGS Vs30 response"],
    ["Vs30 two features", () => parseVs30Answer({ features: [...vs30Answer(vCell).features, ...vs30Answer(vCell).features] }, vCell), "Invalid USGS Vs30 response"],
    ["Vs30 point 3e-5° away", () => parseVs30Answer(vs30Answer(vCell, 400, 0, 3e-5), vCell), "Mismatched USGS Vs30 cell"],
    ["Vs30 point 1e-5° away", () => parseVs30Answer(vs30Answer(vCell, 400, 0, 1e-5), vCell)?.vs30, 400],
  ];
  it.each(answers)("%s", (_what, parse, expected) => {
    let result: unknown;
    try {
      result = parse();
    } catch (failure) {
      result = failure;
    }
    expect(result).toEqual(expected);
  });
});

describe("J-SHIS cache", () => {
  it("fetches one cell once, at its centre, and keeps the site across reloads", async () => {
    const { storage, now, storageOf } = settings();
    const service = scriptedService();
    const cache = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    const first = cache.request(tokyo);
    const second = cache.request({ longitude: 139.7672, latitude: 35.6811 });
    expect(second).toBe(first);
    expect(service.calls).toHaveLength(1);
    const { cell } = service.calls[0]!;
    expect([cell.longitude, cell.latitude]).toEqual([139.7671875, 17126.5 / 480]);
    expect(cache.get(tokyo)).toBeNull();
    service.calls[0]!.answer(jshisAnswer(cell));
    await first;
    expect(cache.get(tokyo)).toEqual({ factor: 1.95, meshcode: "5339452644", version: "V4" });
    await cache.request(tokyo);
    expect(service.calls).toHaveLength(1);

    const reloaded = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    expect(reloaded.get(tokyo)?.factor).toBe(1.95);
    await reloaded.request(tokyo);
    expect(service.calls).toHaveLength(1);
    expect(JSON.parse(storage.getItem("quorvel.jshis-site-v4")!)).toEqual([
      ["44725:17126", { site: { factor: 1.95, meshcode: "5339452644", version: "V4" }, expires: START + 30 * DAY }],
    ]);
  });

  it("asks nothing outside coverage", async () => {
    const { now, storageOf } = settings();
    const service = scriptedService();
    const cache = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    await cache.request({ longitude: 121.9, latitude: 30 });
    expect(cache.get({ longitude: 121.9, latitude: 30 })).toBeNull();
    expect(service.calls).toHaveLength(0);
  });

  it("after a failure asks nothing for 5 minutes, then once", async () => {
    const { clock, now, storageOf } = settings();
    const service = scriptedService();
    const cache = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    const failing = cache.request(tokyo);
    service.calls[0]!.fail("J-SHIS unavailable");
    await failing;
    clock.now += 5 * 60_000 - 1;
    await cache.request(tokyo);
    await cache.request({ longitude: 135.5, latitude: 34.7 });
    expect(service.calls).toHaveLength(1);
    clock.now += 1;
    void cache.request(tokyo);
    void cache.request(tokyo);
    expect(service.calls).toHaveLength(2);
  });

  it("keeps an ARV of 12 as no data for one day", async () => {
    const { clock, now, storageOf } = settings();
    const service = scriptedService();
    const cache = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    const request = cache.request(tokyo);
    service.calls[0]!.answer(jshisAnswer(service.calls[0]!.cell, 12));
    await request;
    expect(cache.get(tokyo)).toBeNull();
    clock.now += DAY - 1;
    await cache.request(tokyo);
    expect(service.calls).toHaveLength(1);
    clock.now += 1;
    void cache.request(tokyo);
    expect(service.calls).toHaveLength(2);
  });

  it("runs two requests at a time and drops requests beyond 256 in flight", async () => {
    const { now, storageOf } = settings();
    const service = scriptedService();
    const cache = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    const points = Array.from({ length: 257 }, (_unused, i) => ({ longitude: 130 + i * 0.01, latitude: 33 }));
    const requests = points.map((point) => cache.request(point));
    expect(service.calls).toHaveLength(2);
    let dropped = false;
    await requests[256]!.then(() => (dropped = true));
    expect(dropped).toBe(true);
    service.calls[0]!.answer(null);
    await requests[0];
    expect(service.calls).toHaveLength(3);
    for (let i = 1; service.calls.length < 256 || i < service.calls.length; i += 1) {
      service.calls[i]!.answer(null);
      await requests[i];
    }
    expect(service.calls.map((call) => call.cell.key)).not.toContain(jshisCellOf(points[256])!.key);
  });

  it("reads the last 2,048 stored pairs and skips expired and malformed ones", () => {
    const { storage, now, storageOf } = settings();
    const site = { factor: 1.2, meshcode: "5339452644", version: "V4" };
    const filler = Array.from({ length: 2048 }, (_unused, i) => [`${40000 + i}:12000`, { site: null, expires: START + DAY }]);
    const stored = [
      ["44725:17126", { site, expires: START + DAY }],
      ...filler.slice(0, 2043),
      ["44726:17126", { site, expires: START - 1 }],
      ["44727:17126", { site: { ...site, factor: 11 }, expires: START + DAY }],
      ["bad key", { site, expires: START + DAY }],
      ["44729:17126", { site }],
      ["44730:17126", { site, expires: START + DAY }],
    ];
    storage.setItem("quorvel.jshis-site-v4", JSON.stringify(stored));
    const cache = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: () => Promise.reject("unused") });
    const at = (column: number) => cache.get({ longitude: (column + 0.5) / 320, latitude: 17126.5 / 480 });
    expect(at(44725)).toBeNull(); // the 2,049th pair from the end
    expect([at(44726), at(44727), at(44729)]).toEqual([null, null, null]);
    expect(at(44730)).toEqual(site);
  });

  it("works in memory when storage refuses writes or reads", async () => {
    const { storage, now } = settings();
    storage.failWrites = true;
    const service = scriptedService();
    const broken = () => {
      throw new DOMException("denied", "SecurityError");
    };
    for (const storageOf of [() => storage as unknown as Storage, broken]) {
      const cache = createJshisSiteCache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
      const request = cache.request(tokyo);
      service.calls.at(-1)!.answer(jshisAnswer(service.calls.at(-1)!.cell));
      await request;
      expect(cache.get(tokyo)?.factor).toBe(1.95);
    }
  });
});

describe("Vs30 cache", () => {
  it("fetches at the cell point, stores the value and makes views recompute", async () => {
    const { now, storageOf } = settings();
    const service = scriptedService();
    const cache = createGlobalVs30Cache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    const shown = computed(() => cache.get(sanFrancisco)?.vs30 ?? null);
    expect(shown.value).toBeNull();
    const request = cache.request(sanFrancisco);
    const { cell } = service.calls[0]!;
    expect(cell.key).toBe("-14690:4533");
    expect([cell.longitude, cell.latitude]).toEqual([-14690 / 120, 4533 / 120]);
    service.calls[0]!.answer(vs30Answer(cell));
    await request;
    expect(shown.value).toBe(412.5);
  });

  it("stores mosaic 600 with slope 600 as no data", async () => {
    const { now, storageOf } = settings();
    const service = scriptedService();
    const cache = createGlobalVs30Cache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    const request = cache.request(sanFrancisco);
    service.calls[0]!.answer(vs30Answer(service.calls[0]!.cell, 600, 600));
    await request;
    expect(cache.get(sanFrancisco)).toBeNull();
    await cache.request(sanFrancisco);
    expect(service.calls).toHaveLength(1);
  });

  it("drops stored entries expiring more than 30 days ahead", () => {
    const { storage, now, storageOf } = settings();
    const site = { vs30: 300, source: "usgs-vs30", resolutionArcSeconds: 30 };
    storage.setItem(
      "quorvel.global-vs30.v1",
      JSON.stringify([
        ["-14690:4533", { site, expires: START + 40 * DAY }],
        ["-14691:4533", { site, expires: START + 20 * DAY }],
      ]),
    );
    const cache = createGlobalVs30Cache({ now, storage: storageOf, fetchAnswer: () => Promise.reject("unused") });
    expect(cache.get(sanFrancisco)).toBeNull();
    expect(cache.get({ longitude: -14691 / 120, latitude: 4533 / 120 })).toEqual(site);
  });

  it("runs one request at a time with at most 16 waiting, and a mismatched cell backs off", async () => {
    const { clock, now, storageOf } = settings();
    const service = scriptedService();
    const cache = createGlobalVs30Cache({ now, storage: storageOf, fetchAnswer: service.fetchAnswer });
    const points = Array.from({ length: 18 }, (_unused, i) => ({ longitude: -120 + i, latitude: 40 }));
    const requests = points.map((point) => cache.request(point));
    expect(service.calls).toHaveLength(1);
    const running = service.calls[0]!;
    running.answer(vs30Answer(running.cell, 400, 0, 1e-3));
    await requests[0];
    // The failure backs off: the 16 waiting requests settle without asking.
    await Promise.all(requests);
    expect(service.calls).toHaveLength(1);
    clock.now += 5 * 60_000;
    void cache.request(points[17]!);
    expect(service.calls).toHaveLength(2);
  });

  it("keeps the newest 256 entries", async () => {
    const { storage, now, storageOf } = settings();
    const cache = createGlobalVs30Cache({
      now,
      storage: storageOf,
      fetchAnswer: async (cell) => vs30Answer(cell),
    });
    for (let i = 0; i < 257; i += 1) await cache.request({ longitude: i / 120, latitude: 0 });
    const stored = JSON.parse(storage.getItem("quorvel.global-vs30.v1")!) as [string, unknown][];
    expect(stored).toHaveLength(256);
    expect(stored[0]![0]).toBe("1:0");
    expect(cache.get({ longitude: 0, latitude: 0 })).toBeNull();
    expect(cache.get({ longitude: 256 / 120, latitude: 0 })?.vs30).toBe(412.5);
  });
});
