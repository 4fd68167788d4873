import { afterEach, describe, expect, it, vi } from "vitest";
import type { FetchedBody } from "@/platform/bounded-fetch";
import { CATALOGUE_BODY_LIMIT, defaultCatalogueRequest } from "./catalogue-fetch";
import { startCatalogueLoader, type CatalogueSourceHealth, type WolfxListHandlers } from "./catalogue-loader";
import type { CatalogueReport } from "./catalogue-report";
import { catalogueConnectionState, earthquakeCatalogueToSection, withUnavailableSources } from "./catalogue-section";
import { catalogueSource, directAddresses } from "./catalogue-sources";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const body = (text: string, status = 200): FetchedBody => ({ status, headers: new Headers(), bytes: new TextEncoder().encode(text) });
const usgsBody = JSON.stringify({
  features: [{ id: "us1", geometry: { coordinates: [140, 35, 10] }, properties: { type: "earthquake", time: Date.parse("2024-01-01T00:00:00Z"), mag: 5 } }],
});

function held(source: string, id: string): CatalogueReport {
  return {
    id: `${source}-${id}`, sourceEventId: id, source, sourceLabel: source, provider: source,
    occurredAt: "2023-12-31T00:00:00.000Z", latitude: 52, longitude: 127, place: "p", magnitude: 2,
    magnitudeType: null, depthKm: 5, intensity: null, intensityScale: "china", status: "unknown",
  };
}

describe("catalogue loader", () => {
  it("keeps a failing agency's reports and names it in the section", async () => {
    vi.useFakeTimers();
    let health: CatalogueSourceHealth[] = [];
    let reports: CatalogueReport[] = [];
    const stop = startCatalogueLoader({
      sources: ["usgs", "bgs", "kma"],
      initialEvents: [{ ...held("bgs", "b1"), longitude: -3 }, held("kma", "k1")],
      onEvents: (next) => (reports = next),
      onHealth: (next) => (health = next),
      request: async (address) => {
        if (address === directAddresses("usgs")[0]) return body(usgsBody);
        throw new Error("数据源返回 HTTP 503");
      },
    });
    await vi.advanceTimersByTimeAsync(1_000);
    stop();
    const of = (id: string) => health.find((entry) => entry.source === id);
    expect([of("usgs")?.status, of("bgs")?.status, of("kma")?.status, of("cenc")?.status]).toEqual(["ready", "stale", "stale", "disabled"]);
    expect(of("bgs")?.error).toBe("数据源返回 HTTP 503");
    expect(reports.map((r) => r.id)).toEqual(["usgs-us1", "bgs-b1", "kma-k1"]);
    expect(catalogueConnectionState(health)).toBe("reconnecting");
    const section = withUnavailableSources(earthquakeCatalogueToSection(reports, -99.9, 0), health);
    expect([section.status, section.freshness, section.error?.message]).toEqual([
      "stale", "stale", "BGS / KMA 暂时不可用，已保留最近收到的报告",
    ]);
    expect(section.data).toHaveLength(3);
  });

  it("marks the end of the first round once every fetched agency has answered, whatever the Wolfx lists do", async () => {
    vi.useFakeTimers();
    const mark = vi.spyOn(performance, "mark");
    let releaseBgs: (() => void) | null = null;
    const stop = startCatalogueLoader({
      sources: ["cenc", "usgs", "bgs"],
      onEvents: () => {},
      onHealth: () => {},
      wolfxFeed: () => () => {},
      request: (address) => {
        if (address === directAddresses("usgs")[0]) return Promise.resolve(body(usgsBody));
        return new Promise<FetchedBody>((_, reject) => (releaseBgs = () => reject(new Error("数据源返回 HTTP 503"))));
      },
    });
    const firstRoundMarks = () => mark.mock.calls.filter(([name]) => name === "catalogue:first-round").length;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(releaseBgs).not.toBeNull();
    expect(firstRoundMarks()).toBe(0);
    releaseBgs!();
    await vi.advanceTimersByTimeAsync(70_000);
    stop();
    expect(firstRoundMarks()).toBe(1);
    mark.mockRestore();
  });

  it("runs at most four manifest cycles at once and aborts them on stop", async () => {
    vi.useFakeTimers();
    const started: string[] = [];
    const signals: AbortSignal[] = [];
    let emittedAfterStop = false;
    let stopped = false;
    const stop = startCatalogueLoader({
      sources: ["bcsf", "bgs", "bmkg", "cea", "dost", "geonet"],
      onEvents: () => {},
      onHealth: () => (emittedAfterStop ||= stopped),
      request: (address, signal) => {
        started.push(address);
        signals.push(signal);
        return new Promise<FetchedBody>((_, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
      },
    });
    await vi.advanceTimersByTimeAsync(5 * 250);
    expect(started).toEqual(["bcsf", "bgs", "bmkg", "cea"].map((id) => catalogueSource(id)!.url));
    stopped = true;
    stop();
    await vi.advanceTimersByTimeAsync(100_000);
    expect(signals.every((signal) => signal.aborted)).toBe(true);
    expect(started).toHaveLength(4);
    expect(emittedAfterStop).toBe(false);
  });

  it("takes the Wolfx lists and marks the sources on a lost connection", async () => {
    let handlers: WolfxListHandlers | null = null;
    let health: CatalogueSourceHealth[] = [];
    let reports: CatalogueReport[] = [];
    const stop = startCatalogueLoader({
      sources: ["cenc"],
      onEvents: (next) => (reports = next),
      onHealth: (next) => (health = next),
      wolfxFeed: (next) => ((handlers = next), () => {}),
    });
    handlers!.onMessages([{ type: "CENC_EQLIST", No1: { time: "2024-01-01 08:00:00", latitude: "30", longitude: "100", magnitude: "4", md5: "a" } }]);
    handlers!.onError("Wolfx 地震目录连接已断开，正在自动重连");
    stop();
    expect(reports.map((r) => r.id)).toEqual(["cenc-a"]);
    expect(health.find((entry) => entry.source === "cenc")).toMatchObject({ status: "stale", count: 1, error: "Wolfx 地震目录连接已断开，正在自动重连" });
  });
});

describe("catalogue requests", () => {
  it.each([
    [CATALOGUE_BODY_LIMIT, null],
    [CATALOGUE_BODY_LIMIT + 1, "地震目录超出大小限制"],
  ])("a body of %i bytes", async (size, error) => {
    vi.stubGlobal("fetch", async () => new Response(new Uint8Array(size)));
    const result = defaultCatalogueRequest(catalogueSource("bgs")!.url!, new AbortController().signal, 16_000);
    if (error) await expect(result).rejects.toThrow(error);
    else expect((await result).bytes.byteLength).toBe(size);
  });

  it.each([
    ["http://earthquake.usgs.gov/x", "不支持的数据地址"],
    ["https://earthquake.usgs.gov:8443/x", "不支持的数据地址"],
    ["https://user@earthquake.usgs.gov/x", "不支持的数据地址"],
    ["https://evil.example/x", "不支持的数据地址"],
  ])("refuses %s", async (address, error) => {
    vi.stubGlobal("fetch", async () => new Response("{}"));
    await expect(defaultCatalogueRequest(address, new AbortController().signal, 11_000)).rejects.toThrow(error);
  });

  it("reads a 204 as empty and another status as an error", async () => {
    vi.stubGlobal("fetch", async () => new Response(null, { status: 204 }));
    expect((await defaultCatalogueRequest(directAddresses("usgs")[0]!, new AbortController().signal, 11_000)).bytes.byteLength).toBe(0);
    vi.stubGlobal("fetch", async () => new Response("x", { status: 502 }));
    await expect(defaultCatalogueRequest(directAddresses("usgs")[0]!, new AbortController().signal, 11_000)).rejects.toThrow("数据源返回 HTTP 502");
  });
});
