import { describe, expect, it } from "vitest";
import { stationLayerRules, userLocationFeatures, type StationVisibilityState, type UserLocationInput } from "./station-visibility";

const state = (changes: Partial<StationVisibilityState> = {}): StationVisibilityState => ({
  nied: true,
  global: false,
  trem: false,
  palert: false,
  snet: false,
  kmaPews: false,
  replayActive: false,
  iconsEnabled: true,
  showZeroIcons: false,
  colorMode: "intensity",
  showWithoutData: false,
  ...changes,
});

describe("station layer visibility", () => {
  it("shows intensity icons outside macroseismic mode and CSIS icons only in it", () => {
    const intensity = stationLayerRules(state());
    const macro = stationLayerRules(state({ colorMode: "macroseismic-intensity" }));
    expect([intensity["observation-station-intensity-device"]!.visible, intensity["observation-station-macroseismic-device"]!.visible]).toEqual([true, false]);
    expect([macro["observation-station-intensity-device"]!.visible, macro["observation-station-macroseismic-device"]!.visible]).toEqual([false, true]);
    expect(JSON.stringify(macro["observation-station-macroseismic-device"]!.filter)).toContain('"csis-1"');
    expect(JSON.stringify(stationLayerRules(state({ colorMode: "macroseismic-intensity", showZeroIcons: true }))["observation-station-macroseismic-device"]!.filter)).not.toContain('"csis-1"');
  });

  it("limits land stations to the enabled networks and hides them all when none is on", () => {
    const filter = JSON.stringify(stationLayerRules(state({ nied: false, trem: true }))["observation-station"]!.filter);
    expect(filter).toContain('["literal",["TREM"]]');
    expect(stationLayerRules(state({ nied: false }))["observation-station"]!.visible).toBe(false);
    expect(stationLayerRules(state({ snet: true }))["observation-snet-station"]!.visible).toBe(true);
  });

  it("draws the reaction test's K-NET stations with every network switched off", () => {
    const rules = stationLayerRules(state({ nied: false, replayActive: true, simulationActive: true }));
    expect(rules["observation-station"]!.visible).toBe(true);
    expect(JSON.stringify(rules["observation-station"]!.filter)).toContain('"k_NET"');
  });

  it("applies the no-data rule unless stations without data are shown", () => {
    expect(JSON.stringify(stationLayerRules(state())["observation-station"]!.filter)).toContain("hasDisplayData");
    expect(JSON.stringify(stationLayerRules(state({ showWithoutData: true }))["observation-station"]!.filter)).not.toContain("hasDisplayData");
  });
});

describe("user location and own station", () => {
  const input = (changes: Partial<UserLocationInput> = {}): UserLocationInput => ({
    location: [139.7, 35.7],
    ownStation: { coordinates: [139.71, 35.71], mergedWithUserLocation: true },
    reading: { online: true, intensity: 0.2, pgaGal: 0.8 },
    replayActive: false,
    colorMode: "intensity",
    showWithoutData: false,
    ...changes,
  });

  it("merges the own station into the user location", () => {
    const kinds = userLocationFeatures(input()).features.map((feature) => feature.properties!.kind);
    expect(kinds).toEqual(["own-station"]);
    const own = userLocationFeatures(input()).features[0]!.properties!;
    expect([own.title, own.stationIcon]).toEqual(["自有台站", "shindo-0"]);
  });

  it("shows both apart, and only the user location offline, during a replay or without a value", () => {
    const kindsOf = (changes: Partial<UserLocationInput>) => userLocationFeatures(input(changes)).features.map((feature) => feature.properties!.kind);
    expect(kindsOf({ ownStation: { coordinates: [139.71, 35.71], mergedWithUserLocation: false } })).toEqual(["user-location", "own-station-independent"]);
    expect(kindsOf({ reading: { online: false, intensity: 1, pgaGal: 1 } })).toEqual(["user-location"]);
    expect(kindsOf({ replayActive: true })).toEqual(["user-location"]);
    expect(kindsOf({ reading: { online: true, intensity: null, pgaGal: null } })).toEqual(["user-location"]);
    expect(kindsOf({ reading: { online: true, intensity: null, pgaGal: null }, showWithoutData: true })).toEqual(["own-station"]);
  });

  it("colours the own station by mode with the grey fallback", () => {
    const colour = userLocationFeatures(input({ colorMode: "pga", reading: { online: true, intensity: null, pgaGal: -1 }, showWithoutData: true })).features[0]!.properties!.color;
    expect(colour).toBe("#8f98a3");
  });
});
