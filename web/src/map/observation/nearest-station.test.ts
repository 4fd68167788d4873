import { describe, expect, it } from "vitest";
import type { StationFeature } from "../station-lists";
import { classMidpoint, nearestStationCard, ownStationCard, pgaText, screenshotStationCard } from "./nearest-station";

function station(id: string, network: string, longitude: number, latitude: number, extra: Record<string, unknown> = {}): StationFeature {
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [longitude, latitude] }, properties: { id, stationNetwork: network, title: `T-${id}`, ...extra } };
}

const TOKYO = { latitude: 35.68, longitude: 139.76 };
const stations = [
  station("kma", "KMA_PEWS", 139.76, 35.68, { instrumentalIntensity: 6 }),
  station("hidden", "k_NET", 139.77, 35.68),
  station("quarantined", "k_NET", 139.78, 35.68),
  station("near", "kiK_net", 139.9, 35.7, { instrumentalIntensity: 3.46, pgaGal: 123.45, sourceName: "NIED lmoni" }),
  station("trem", "TREM", 121.5, 25.0, { instrumentalIntensity: 0.2, pgaGal: 1.234, pgaEstimated: true }),
];
const sources = new Set(["nied", "trem", "palert", "snet", "kma"] as const);

describe("the nearest-station card", () => {
  it("takes the closest shown station, never KMA PEWS, hidden or quarantined ones", () => {
    const card = nearestStationCard(stations, { location: TOKYO, sources, hidden: new Set(["hidden"]), quarantined: new Set(["quarantined"]) });
    expect([card.title, card.source, card.pga, card.intensity, card.grade]).toEqual(["T-near", "NIED lmoni", "123.5 gal", "3.5", "3"]);
  });

  it("leaves out stations whose source is switched off", () => {
    const card = nearestStationCard(stations, { location: TOKYO, sources: new Set(["trem"]) });
    expect([card.title, card.pga, card.intensity, card.grade]).toEqual(["T-trem", "1.23 gal 估算", "0.2", "0"]);
  });

  it("asks for a location without one", () => {
    const card = nearestStationCard(stations, { location: null, sources });
    expect([card.title, card.pga, card.intensity, card.grade]).toEqual(["请先设置所在地", "---", "---", "0"]);
  });

  it.each([
    [99.994, false, "99.99 gal"],
    [100, false, "100.0 gal"],
    [null, false, "---"],
    [Number.NaN, true, "---"],
    [3.2, true, "3.20 gal 估算"],
  ])("PGA %s (estimated %s) reads %s", (value, estimated, text) => {
    expect(pgaText(value, estimated)).toBe(text);
  });
});

describe("the own station's card", () => {
  const online = { connectionState: "online", pgaGal: 12.345, intensity: 2.66 };
  const base = {
    reading: online,
    selected: { instanceName: "AnyShake · 192.0.2.1:18000" },
    metadata: { networkCode: "QW", stationCode: "HOME1" },
    displayName: "",
    quarantined: new Set<string>(),
    maxPgaGal: 120.04,
  };
  const shown = (card: ReturnType<typeof ownStationCard>) => (card ? [card.title, card.source, card.live, card.pga, card.intensity, card.grade, card.maxPga] : null);

  it.each([
    ["online, titled by its display name", { displayName: " 我的台站 " }, ["我的台站", "本机台站", true, "12.35 gal", "2.7", "3", "120.0 gal"]],
    ["online, titled by its station code", {}, ["HOME1", "本机台站", true, "12.35 gal", "2.7", "3", "120.0 gal"]],
    ["online without metadata, titled by its instance", { metadata: null, maxPgaGal: null }, ["AnyShake · 192.0.2.1:18000", "本机台站", true, "12.35 gal", "2.7", "3", "---"]],
    ["offline", { reading: { ...online, connectionState: "offline" } }, null],
    ["not selected", { selected: null }, null],
    ["quarantined", { quarantined: new Set(["own:QW.HOME1"]) }, null],
  ] as const)("%s", (_name, change, expected) => {
    expect(shown(ownStationCard({ ...base, ...(change as object) }))).toEqual(expected);
  });
});

describe("screenshot mode's station card", () => {
  const empty = { title: "请先设置所在地", source: null, pga: "---", intensity: "---", grade: "0" as const, distanceKm: null };
  it.each([
    [1.0, ["观测台站", null, "0.08 gal", "0.0", "0", "0.10 gal"]],
    [4.75, ["观测台站", null, "3.20 gal", "3.0", "3", "4.00 gal"]],
    [6.75, ["观测台站", null, "32.00 gal", "5.0", "5-", "40.00 gal"]],
    [9, ["观测台站", null, "160.0 gal", "6.0", "6+", "200.00 gal"]],
  ])("derives the reading from an estimated intensity of %s", (estimate, expected) => {
    const card = screenshotStationCard(empty, estimate)!;
    expect([card.title, card.source, card.pga, card.intensity, card.grade, card.maxPga]).toEqual(expected);
  });

  it("keeps a card that has a reading, and one without an estimate", () => {
    const read = { ...empty, pga: "1.00 gal" };
    expect(screenshotStationCard(read, 5)).toBe(read);
    expect(screenshotStationCard(empty, null)).toBe(empty);
    expect(classMidpoint("5+")).toBe(5.25);
    expect(classMidpoint("IV")).toBeNull();
  });
});
