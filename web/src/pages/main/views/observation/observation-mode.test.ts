import { describe, expect, it } from "vitest";
import niedStationData from "../../../../../data/nied-stations.json";
import { normalizeStationReactionAlerts } from "@/preferences/station-reaction-alerts";
import { pageTimeStatus } from "@/pages/main/views/earthquake/quake-page-model";
import type { StationSource } from "@/seismic/hypocentre/records";
import type { StationEntry, StationStatus } from "@/seismic/hypocentre/station-table";
import { AreaReadings } from "../../../../map/intensity-areas/area-readings";
import { IntensityAreaSet } from "../../../../map/intensity-areas/area-set";
import { packAreaFile } from "../../../../map/intensity-areas/packed-areas";
import { loadNiedStationList, type StationFeature } from "../../../../map/station-lists";
import { createObservationSimulation } from "../../../../map/observation/observation-simulation";
import { modeFillStations, modeStatusDetails, observationModeOf, type ModeStationSets } from "./observation-mode";

const HELP = "模拟读数与实时数据相互独立；暂停时蓝灯闪烁，震动示例或测试 EEW 结束后自动恢复实时。";

describe("the observation map's mode", () => {
  const off = { enabled: false, scenario: "" };
  const wenchuan = { enabled: true, scenario: "wenchuan-2008" };
  const other = { enabled: true, scenario: "" };
  it.each([
    ["nothing running", off, false, "live", "live", []],
    ["the reaction test", off, true, "map-simulation", "simulation", [HELP]],
    ["the Wenchuan scene", wenchuan, false, "wenchuan", "pseudo-live", ["真实波形 + 模型重建时间轴 + 架空定位结果 · 烈度为 PGA 估算"]],
    ["the reaction test over the Wenchuan scene", wenchuan, true, "map-simulation", "simulation", [HELP]],
    ["another self-sensing replay", other, false, "hyp-replay", "simulation", [HELP, "雀维自感测测试回放 · 模拟数据"]],
    ["another replay with the reaction test", other, true, "hyp-replay", "simulation", [HELP, "雀维自感测测试回放 · 模拟数据"]],
    ["a Wenchuan scenario left over after its stop", { enabled: false, scenario: "wenchuan-2008" }, false, "live", "live", []],
  ] as const)("with %s is %s", (_case, replay, simulation, kind, status, details) => {
    const mode = observationModeOf(replay, simulation);
    expect(mode.kind).toBe(kind);
    expect(pageTimeStatus(mode, [])).toBe(status);
    expect(modeStatusDetails(mode)).toEqual(details);
  });
});

function entry(source: StationSource, status: StationStatus, intensity: number | null, observedAt: number | null = 1_000): StationEntry {
  const station = { id: `${source}-1`, physicalId: `${source}:1`, label: `${source} one`, source, latitude: 31, longitude: 103.5, elevationM: 0 };
  return { station, mode: "replay", observedAt, waveformAt: null, intensity, pgaGal: intensity === null ? null : 12.5, status, measurement: "instrument" };
}

const feature = (id: string): StationFeature => ({ type: "Feature", id, geometry: { type: "Point", coordinates: [136, 35] }, properties: { id } });

describe("the stations the regional fill reads", () => {
  const replay = [
    entry("historical-strong-motion", "fresh", 4.2),
    entry("trem", "fresh", 1.1, 2_000),
    entry("nied", "waiting", null, null),
    entry("palert", "stale", 3),
    entry("kma", "fresh", null),
  ];
  const sets: ModeStationSets = { simulated: [feature("simulated")], replay, live: () => [feature("live")] };
  const ids = (kind: Parameters<typeof modeFillStations>[0]["kind"]) => modeFillStations({ kind } as Parameters<typeof modeFillStations>[0], sets).map((station) => station.id);

  it.each([
    ["live", ["live"]],
    ["map-simulation", ["simulated"]],
    ["hyp-replay", ["historical-strong-motion:historical-strong-motion:1", "trem:trem:1"]],
    ["wenchuan", ["historical-strong-motion:historical-strong-motion:1", "trem:trem:1"]],
  ] as const)("in %s are %j", (kind, expected) => {
    expect(ids(kind)).toEqual(expected);
  });

  it("takes a replay station's place, network, reading and time", () => {
    const [historical, trem] = modeFillStations({ kind: "wenchuan" }, sets);
    expect(historical).toEqual({
      type: "Feature",
      id: "historical-strong-motion:historical-strong-motion:1",
      geometry: { type: "Point", coordinates: [103.5, 31] },
      properties: {
        id: "historical-strong-motion:historical-strong-motion:1",
        title: "historical-strong-motion one",
        stationNetwork: "HISTORICAL_STRONG_MOTION",
        updatedAt: 1_000,
        instrumentalIntensity: 4.2,
        pgaGal: 12.5,
        hasData: true,
      },
    });
    expect(trem!.properties.stationNetwork).toBe("TREM");
  });

  it("fills the Chinese county a Wenchuan station lies in", () => {
    const ring = [[103, 30.5], [104, 30.5], [104, 31.5], [103, 31.5], [103, 30.5]];
    const county = { type: "Feature", id: "CN-510100", bbox: [103, 30.5, 104, 31.5], properties: { code: "510100", name: "CN-510100", country: "CN", center: [103.5, 31] }, geometry: { type: "MultiPolygon", coordinates: [[ring]] } };
    const set = new IntensityAreaSet({ china: packAreaFile({ type: "FeatureCollection", features: [county] }) });
    const readings = new AreaReadings(set).readings(modeFillStations({ kind: "wenchuan" }, sets), [], 5_000, "jma", 0, null);
    expect(readings.map((reading) => [reading.id, reading.grade])).toEqual([["CN-510100", "4"]]);
  });
});

describe("the reaction test's frame on the observation map", () => {
  const stations = loadNiedStationList(niedStationData).features;
  const start = Date.parse("2026-12-15T03:00:00Z");
  const simulation = createObservationSimulation({
    stations,
    alerts: () => normalizeStationReactionAlerts(undefined),
    location: () => null,
    sounds: { update: () => undefined, clear: () => undefined },
    display: () => ({ colourMode: "intensity", showZeroIcons: false }),
  });
  const run = { level: "strong" as const, startedAt: start, serial: 1 };

  it("draws the 16 K-NET stations with their readings, dated now, as the fill and the map read them", () => {
    for (let second = 0; second < 9; second += 1) simulation.frame(run, start + second * 1000);
    const now = start + 9_000;
    const frame = simulation.frame(run, now)!;
    expect(frame.features).toHaveLength(16);
    for (const { properties } of frame.features) {
      expect(properties).toMatchObject({ stationNetwork: "k_NET", summary: "模拟数据", sourceName: "模拟", isTest: true, hasData: true, hasDisplayData: true, updatedAt: new Date(now).toISOString() });
      expect(properties.title).toMatch(/（模拟）$/);
      expect(properties.stationColor).toMatch(/^#/);
    }
    // Groups of four start shaking a second apart from 8 s.
    expect(frame.features.map((feature) => feature.properties.instrumentalIntensity)).toEqual([...Array(4).fill(5.3), ...Array(4).fill(5.18), ...Array(8).fill(-0.8)]);
    expect(frame.events.map((event) => `${event.level}/${event.samples.length}`)).toEqual(["strong/8"]);
    expect(modeFillStations({ kind: "map-simulation" }, { simulated: frame.features, replay: [], live: () => [] })).toBe(frame.features);
    expect(simulation.frame(run, start + 30_000)).toBeNull();
  });
});
