import { gzipSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { loadNiedStationList, type StationFeature } from "../station-lists";
import { syntheticNiedStationList } from "../testing/synthetic-stations";
import { StationFeedController, type StationFeedSettings } from "./station-feed-controller";
import { checkTremFrame, decodeTremPayload, SseParser, TREM_ERRORS, tremRetryDelay, TREM_LIMIT } from "./trem-stream";
import { matchYahooSites, YahooFeed, YahooSourceChooser, yahooFrameRequest } from "./yahoo-feed";
import type { FetchedBody } from "@/platform/bounded-fetch";
import { palertTimestamp, readPalertPayload } from "./kma-palert-fetch";
import type { MapFeedEnvelope } from "@/platform/contracts";

const nied = () => loadNiedStationList(syntheticNiedStationList());

function controller(settings: Partial<StationFeedSettings> = {}) {
  const changes: StationFeature[][] = [];
  const list = nied();
  const feeds = new StationFeedController({
    road: "desktop",
    nied: list,
    snet: [],
    lists: { tremMetadata: null, tremBuiltIn: new Map(), palertBuiltIn: new Map() },
    endpoints: { apiBase: "", nied: { lmoni: "", kmoni: "" }, yahoo: "", trem: [], tremResources: [], palert: "" },
    settings: () => ({ sources: ["nied", "kma"], niedSource: "lmoni", colourMode: "intensity", showZeroIcons: false, ...settings }),
    now: () => Date.parse("2026-01-01T00:00:10Z"),
    onChange: (changed) => changes.push(changed),
  });
  return { feeds, changes, list };
}

describe("hub envelopes become station values", { timeout: 30_000 }, () => {
  it("applies NIED readings only with a new frame and derives the station fields", () => {
    const { feeds, changes, list } = controller();
    const kik = list.features.find((f) => f.properties.stationNetwork === "kiK_net")!;
    const section = (receivedNewFrame: boolean) => ({
      source: "nied",
      version: 1,
      health: { status: "ready", reason: null, frameTime: null, partial: false },
      data: {
        layerStatuses: [{ layer: "surface", failed: false, frameTime: "2026-01-01T00:00:09Z" }],
        receivedNewFrame,
        readings: [
          { id: kik.id, layer: "underground", intensity: 1.23, color: "#123456", frameTime: "2026-01-01T00:00:09Z" },
          { id: kik.id, layer: "pga-surface", intensity: null, color: null, pgaGal: 3.5, frameTime: "2026-01-01T00:00:09Z" },
        ],
        latestFrameTime: "2026-01-01T00:00:09Z",
      },
    }) as unknown as MapFeedEnvelope;
    feeds.onEnvelope(section(false));
    expect(changes).toEqual([]);
    feeds.onEnvelope(section(true));
    const p = changes.at(-1)![0]!.properties;
    expect([p.intensity, p.undergroundIntensity, p.hasData, p.status, p.undergroundColor, p.surfacePgaGal, p.sourceName]).toEqual([
      "---", "1.2", true, "observed", "#123456", 3.5, "NIED lmoni",
    ]);
    expect(feeds.status("nied").state).toBe("live");
  });

  it("turns a KMA envelope into features and marks an interrupted hub source failed", () => {
    const { feeds, changes } = controller();
    feeds.onEnvelope({
      source: "kma",
      version: 2,
      health: { status: "interrupted", reason: "disconnected", frameTime: null, partial: true },
      data: { frameTime: "2026-01-01T00:00:05Z", readings: [{ index: 1, latitude: 37, longitude: 127, rawCode: 13, color: "", status: "unavailable", intensity: null, label: "I" }] },
    } as unknown as MapFeedEnvelope);
    expect(changes.at(-1)![0]!.properties.pgaGal).toBe(0.2);
    expect(feeds.statusLines()).toEqual(["NIED · 正在连接", "KMA PEWS · 连接或更新异常"]);
  });
});

describe("Yahoo frames", () => {
  const now = Date.parse("2026-01-01T00:00:10.400Z");
  const sites: [number, number][] = [[35, 139], [35, 139], [36, 140], [37, 141]];
  const stations = (): StationFeature[] =>
    [[139, 35], [140, 36]].map(([lon, lat], i) => ({
      type: "Feature",
      id: `intensity-station-N${i}`,
      geometry: { type: "Point", coordinates: [lon!, lat!] },
      properties: { id: `intensity-station-N${i}`, stationNetwork: "k_NET" },
    }));

  it("asks for the frame of three seconds ago in Japan time", () => {
    expect(yahooFrameRequest(now)).toEqual({ frameAt: Date.parse("2026-01-01T00:00:07Z"), stamp: "20260101090007", path: "/RealTimeData/20260101/20260101090007.json" });
  });

  it("matches only unique positions; two sites at one coordinate stay plain points", () => {
    expect(matchYahooSites(sites, stations()).map((m) => m?.id ?? null)).toEqual([null, null, "intensity-station-N1", null]);
  });

  it("reads the frame, then hands over only changed characters", async () => {
    let clock = now;
    let intensity = "defu";
    const served: string[] = [];
    const body = (value: unknown): FetchedBody => ({ status: 200, headers: new Headers(), bytes: new TextEncoder().encode(JSON.stringify(value)) });
    const feed = new YahooFeed(
      async (path) => {
        served.push(path);
        if (path.startsWith("/SiteList")) return body({ siteConfigId: "20250101000000", items: sites });
        const { stamp } = yahooFrameRequest(clock);
        return body({ realTimeData: { dataTime: stamp, intensity }, siteConfigId: "20250101000000" });
      },
      stations,
      () => clock,
    );
    const first = await feed.read();
    expect(first!.changed.map((f) => [f.id, f.properties.surfaceIntensity, f.properties.participatesInReaction])).toEqual([
      ["yahoo-20250101000000-0", "-3.0", false],
      ["yahoo-20250101000000-1", "-2.9", false],
      ["intensity-station-N1", "-2.5", true],
      ["yahoo-20250101000000-3", "5.0", false],
    ]);
    expect(await feed.read()).toBeNull();
    clock += 1_000;
    intensity = "dffu";
    const second = await feed.read();
    expect(second!.changed.map((f) => f.id)).toEqual(["yahoo-20250101000000-1"]);
    expect(served.filter((p) => p.startsWith("/SiteList")).length).toBe(1);
  });

  it("chooses Yahoo in auto mode once no surface image is newer than 6 s, never in PGA mode", () => {
    const chooser = new YahooSourceChooser();
    chooser.observe(1_000);
    expect(chooser.useYahoo("auto", true, "intensity", 7_000)).toBe(false);
    expect(chooser.useYahoo("auto", true, "intensity", 7_001)).toBe(true);
    expect(chooser.useYahoo("auto", true, "pga", 60_000)).toBe(false);
    expect(chooser.useYahoo("yahoo", true, "pga", 0)).toBe(true);
    expect(chooser.useYahoo("lmoni", true, "intensity", 60_000)).toBe(false);
  });
});

describe("TREM stream pieces", () => {
  const now = 1_767_225_600_000;
  const frame = (ts: number, extra: Record<string, unknown> = {}) => ({ ts, source: "core-tw-1", stations: {}, ...extra });

  it.each([
    [frame(now - 30_000), true],
    [frame(now - 31_000), false],
    [frame(now + 10_000), true],
    [frame(now + 10_001), false],
    [frame(now, { source: "Core-x" }), false],
    [frame(now, { stations: [] }), false],
    [frame(999_999_999_999), false],
  ])("checks frame %#", (value, ok) => {
    if (ok) expect(checkTremFrame(value, now)).toBe(value);
    else expect(() => checkTremFrame(value, now)).toThrow(TREM_ERRORS.invalid);
  });

  it("reads JSON and Base64 gzip payloads, and bounds the inflated text", async () => {
    expect(await decodeTremPayload('{"ts":1}')).toEqual({ ts: 1 });
    expect(await decodeTremPayload(gzipSync('{"ts":2}').toString("base64"))).toEqual({ ts: 2 });
    const bomb = gzipSync(`{"a":"${"x".repeat(TREM_LIMIT)}"}`).toString("base64");
    await expect(decodeTremPayload(bomb)).rejects.toThrow(TREM_ERRORS.decoded);
    await expect(decodeTremPayload("x".repeat(TREM_LIMIT + 1))).rejects.toThrow(TREM_ERRORS.payload);
  });

  it("splits events and refuses an endless block", () => {
    const parser = new SseParser();
    expect(parser.push("event: info\ndata: {\"topics\":[\"trem.rts.v1\"]}\n\nevent: trem.rts.v1\ndata: {}\r\n\r\n:ping\n\n")).toEqual([
      { event: "info", data: '{"topics":["trem.rts.v1"]}' },
      { event: "trem.rts.v1", data: "{}" },
    ]);
    expect(() => parser.push("data: ".padEnd(TREM_LIMIT + 10, "y"))).toThrow(TREM_ERRORS.block);
  });

  it("waits 1, 2, 4, 8, then 15 s between attempts", () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(tremRetryDelay)).toEqual([1_000, 2_000, 4_000, 8_000, 15_000, 15_000, 15_000]);
  });
});

describe("P-Alert frames", () => {
  it("reads ISO, second and millisecond time stamps and marks old frames", () => {
    expect(palertTimestamp("2026-01-01T00:00:00Z")).toBe(1_767_225_600_000);
    expect(palertTimestamp(1_767_225_600)).toBe(1_767_225_600_000);
    expect(palertTimestamp("1767225600000")).toBe(1_767_225_600_000);
    const payload = (timestamp: unknown) => ({ data: { realtimePGA: { dataVals: {}, timestamp } } });
    expect(readPalertPayload(payload(1_767_225_600), 1_767_225_631_000).stale).toBe(true);
    expect(readPalertPayload(payload(1_767_225_600), 1_767_225_630_000).stale).toBe(false);
    expect(() => readPalertPayload(payload("soon"), 0)).toThrow("Invalid Taiwan station frame");
  });
});
