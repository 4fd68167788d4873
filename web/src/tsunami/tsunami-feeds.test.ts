import { describe, expect, it } from "vitest";
import { tsunamiCoastFeatures, tsunamiStationPosition, mergeDetails } from "./tsunami-details";
import { jstTime, newestJmaBulletinFile, readJmaBulletin, readP2pMessage } from "./tsunami-feeds";
import type { MonitorDetails } from "./tsunami-types";

const FILE = "20260715120500_20260715115500_VTSE41_1.json";

function jmaFile(items: unknown, overrides: Record<string, unknown> = {}): string {
  return JSON.stringify({
    Control: { Status: "通常", DateTime: "2026-07-15T03:05:10Z" },
    Head: { ReportDateTime: "2026-07-15T12:05:00+09:00", EventID: "20260715115500", InfoType: "発表", ...overrides },
    Body: { Tsunami: { Forecast: { Item: items } } },
  });
}

function item(name: string, kindName: string, kindCode: string, height?: string): unknown {
  return {
    Area: { Name: name, Code: "100" },
    Category: { Kind: { Name: kindName, Code: kindCode } },
    ...(height ? { MaxHeight: { TsunamiHeight: height } } : {}),
  };
}

describe("JMA tsunami files", () => {
  it.each([
    ["not a list", "{}", "Invalid JMA tsunami index"],
    ["a bad report time", JSON.stringify([{ rdt: "soon", json: FILE }]), "Invalid JMA report time"],
    ["a bad newest name", JSON.stringify([{ rdt: "2026-07-15T12:05:00+09:00", json: "../x.json" }]), "Invalid JMA tsunami filename"],
  ])("refuses an index with %s", (_name, text, error) => {
    expect(() => newestJmaBulletinFile(text)).toThrow(error);
  });

  it("takes the newest bulletin, leaving out the observation files", () => {
    const list = [
      { rdt: "2026-07-15T12:05:00+09:00", json: FILE },
      { rdt: "2026-07-15T12:09:00+09:00", json: "20260715120900_20260715115500_VTSE51_1.json" },
      { rdt: "2026-07-15T12:01:00+09:00", json: "20260715120100_20260715115500_VTSE41_1.json" },
    ];
    expect(newestJmaBulletinFile(JSON.stringify(list))).toBe(FILE);
    expect(newestJmaBulletinFile("[]")).toBeNull();
  });

  it.each([
    ["大津波警報", "52", "MajorWarning"],
    ["大津波警報：発表", "53", "MajorWarning"],
    ["津波警報", "51", "Warning"],
    ["津波注意報", "62", "Watch"],
    ["津波予報（若干の海面変動）", "71", "Forecast"],
    ["何か", "72", "Forecast"],
  ])("reads the kind %s (%s) as %s", (kind, code, grade) => {
    const bulletin = readJmaBulletin(jmaFile([item("北海道太平洋沿岸東部", kind, code, "0.2未満")]), "2026-07-15T03:05:20Z");
    expect(bulletin.areas.map((area) => [area.grade, area.height, area.heightMeters])).toEqual([[grade, "0.2未満 m", null]]);
    expect(bulletin.id).toBe("jma:20260715115500:2026-07-15T03:05:10Z");
  });

  it("skips lifted and no-tsunami areas and refuses an unknown kind", () => {
    const lifted = readJmaBulletin(jmaFile([item("A", "津波注意報解除", "50"), item("B", "津波なし", "00")]), "");
    expect([lifted.cancelled, lifted.noTsunami, lifted.areas.length]).toEqual([true, false, 0]);
    const none = readJmaBulletin(jmaFile([item("B", "津波なし", "00")]), "");
    expect([none.cancelled, none.noTsunami]).toEqual([false, true]);
    expect(() => readJmaBulletin(jmaFile([item("A", "なにか", "99")]), "")).toThrow("Invalid JMA tsunami bulletin");
    expect(() => readJmaBulletin(jmaFile([]).replace("通常", "訓練"), "")).toThrow("Invalid JMA tsunami bulletin");
    expect(readJmaBulletin(jmaFile([], { InfoType: "取消" }), "").withdrawn).toBe(true);
    expect(readJmaBulletin(jmaFile([item("A", "津波警報", "51", "3")]), "").areas[0]!.heightMeters).toBe(3);
  });
});

describe("P2P tsunami messages", () => {
  const message = (areas: unknown[], extra: Record<string, unknown> = {}) => ({
    code: 552,
    id: "p1",
    time: "2026/07/15 12:05:10.123",
    cancelled: false,
    issue: { time: "2026/07/15 12:05:00", type: "Focus" },
    areas,
    ...extra,
  });

  it("reads grades, turning an unknown grade under 0.2 m into a forecast", () => {
    const bulletin = readP2pMessage(
      message([
        { name: "A", grade: "Unknown", maxHeight: { description: "０．２ｍ未満" } },
        { name: "B", grade: "Watch", maxHeight: { description: "1m", value: 1 } },
        { name: "C", grade: "Odd" },
      ]),
      "",
    );
    expect(bulletin.areas.map((area) => `${area.name}:${area.grade}`)).toEqual(["B:Watch", "A:Forecast", "C:Unknown"]);
    expect(bulletin.issuedAt).toBe("2026-07-15T03:05:00.000Z");
  });

  it.each([
    ["a duplicate name", message([{ name: "A" }, { name: "Ａ" }])],
    ["a test message", message([], { test: true })],
    ["a date that does not exist", message([], { time: "2026/02/30 12:00:00" })],
    ["another issue type", message([], { issue: { time: "2026/07/15 12:05:00", type: "Other" } })],
    ["another code", message([], { code: 551 })],
  ])("refuses %s", (_name, value) => {
    expect(() => readP2pMessage(value, "")).toThrow("Invalid P2P tsunami message");
  });

  it("reads JST times only when they name a real instant", () => {
    expect(jstTime("2026/07/15 09:00:00")).toBe("2026-07-15T00:00:00.000Z");
    expect(jstTime("2026/13/01 00:00:00")).toBeNull();
  });
});

describe("station details", () => {
  const details = (id: string, issuedAt: string, extra: Partial<MonitorDetails> = {}): MonitorDetails => ({
    id,
    type: "VTSE51",
    publishedAt: null,
    issuedAt,
    eventIds: ["e1"],
    withdrawn: false,
    forecasts: [],
    arrivals: [],
    observations: [],
    estimates: [],
    ...extra,
  });
  const observation = { code: "1", name: "S", area: "A", offshore: false, sensor: "", observation: { first: null, maximum: null, issuedAt: "" } };

  it("keeps the newest report per event and stops after a withdrawal", () => {
    const kept = mergeDetails([
      details("a", "2026-07-15T03:00:00Z", { observations: [observation] }),
      details("b", "2026-07-15T03:10:00Z", { observations: [observation] }),
      details("c", "2026-07-15T03:20:00Z", { withdrawn: true, eventIds: ["e2"] }),
      details("d", "2026-07-15T03:05:00Z", { eventIds: ["e2"], observations: [observation] }),
    ]);
    expect(kept.map((item) => item.id)).toEqual(["c", "b"]);
  });

  it("gives no position to a code listed twice as current", () => {
    const list = {
      changeTime: "2026-01-01T00:00:00Z",
      items: [
        { code: "1", name: "", latitude: 40, longitude: 140, status: "現" },
        { code: "1", name: "", latitude: 41, longitude: 141, status: "現" },
        { code: "2", name: "", latitude: 42, longitude: 142, status: "現" },
      ],
    };
    expect(tsunamiStationPosition(list, "1", "2026-07-15T00:00:00Z")).toBeNull();
    expect(tsunamiStationPosition(list, "2", "2026-07-15T00:00:00Z")).toEqual({ longitude: 142, latitude: 42 });
  });

  it("matches coast features by code, else by name", () => {
    const coasts = {
      features: [
        { properties: { code: "100", name: "北海道太平洋沿岸東部" }, geometry: null },
        { properties: { code: "999", name: "東京湾内湾" }, geometry: null },
        { properties: { code: "998", name: "其他" }, geometry: null },
      ],
    };
    const areas = [
      { name: "X", code: "100", grade: "Warning" as const },
      { name: "東京湾 内湾", code: "", grade: "Watch" as const },
    ];
    expect(tsunamiCoastFeatures(coasts, areas).map((f) => `${f.properties.code}:${f.properties.colour}`)).toEqual([
      "100:#ff453a",
      "999:#f2d832",
    ]);
  });
});
