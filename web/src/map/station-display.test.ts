import { describe, expect, it } from "vitest";
import { metricColor } from "@/seismic/intensity-colors";
import { applyStationDisplay, maximumStationValue, nearestStation, stationFilter, type StationProperties } from "./station-display";

const station = (properties: Partial<StationProperties>): StationProperties => ({ id: "s", hasData: true, ...properties });

describe("station display fields", () => {
  it("colours a KiK-net station that has only an underground value from that value", () => {
    const shown = applyStationDisplay(
      station({ stationNetwork: "kiK_net", intensity: "---", surfaceIntensity: "---", undergroundIntensity: "2.4" }),
      "intensity",
      false,
    );
    expect(shown.intensity).toBe("---");
    expect(shown.hasData).toBe(true);
    expect(shown.hasDisplayData).toBe(true);
    expect(shown.stationColor).toBe(metricColor("intensity", 2.4));
    expect(shown.stationIcon).toBe("shindo-2");
    expect(shown.stationMetricLabel).toBe("计测震度 2.40");
  });

  it("marks an estimated PGA in pga mode", () => {
    const shown = applyStationDisplay(station({ stationNetwork: "TREM", instrumentalIntensity: 0.94 }), "pga", false);
    expect(shown.pgaGal).toBe(1);
    expect(shown.acceleration).toBe("1.000 gal (估算)");
    expect(shown.stationMetricLabel).toBe("PGA（加速度） ≈1.000 gal (估算)");
  });

  it("takes NIED PGA from the surface image, then the underground one, never estimated", () => {
    const table = [
      [{ surfacePgaGal: 12.5, undergroundPgaGal: 3 }, 12.5, "12.500 gal"],
      [{ undergroundPgaGal: 3 }, 3, "3.000 gal"],
      [{ instrumentalIntensity: 3 }, undefined, "---"],
    ] as const;
    for (const [values, pga, text] of table) {
      const shown = applyStationDisplay(station({ stationNetwork: "k_NET", ...values }), "pga", false);
      expect([shown.pgaGal, shown.acceleration, shown.pgaEstimated]).toEqual([pga, text, false]);
    }
  });

  it("gives macroseismic values with ≈ and a CSIS icon, and drops them again in intensity mode", () => {
    const properties = station({ stationNetwork: "k_NET", surfacePgaGal: 100, instrumentalIntensity: 4.9 });
    applyStationDisplay(properties, "macroseismic-intensity", false);
    expect(properties.stationMetricLabel).toBe("计测烈度 ≈6.59");
    expect(properties.stationMacroIcon).toBe("csis-7");
    applyStationDisplay(properties, "intensity", false);
    expect(properties.stationMacroIcon).toBeUndefined();
    expect(properties.stationIcon).toBe("shindo-5-");
  });

  it("shows class 0 icons only when asked, and no value as ---", () => {
    expect(applyStationDisplay(station({ instrumentalIntensity: 0.2 }), "intensity", false).stationIcon).toBeUndefined();
    expect(applyStationDisplay(station({ instrumentalIntensity: 0.2 }), "intensity", true).stationIcon).toBe("shindo-0");
    const empty = applyStationDisplay(station({ stationNetwork: "k_NET", hasData: false }), "pga", false);
    expect([empty.stationMetricLabel, empty.stationColor, empty.hasData, empty.hasDisplayData]).toEqual(["PGA（加速度） ---", "#b7bdc5", false, false]);
  });

  it("reads the raw Yahoo label for intensity and never estimates KMA PEWS acceleration", () => {
    expect(applyStationDisplay(station({ stationNetwork: "NIED", instrumentalIntensity: 4.6, rawIntensityLabel: "5弱" }), "intensity", false).stationMetricLabel).toBe("计测震度 5弱");
    const kma = applyStationDisplay(station({ stationNetwork: "KMA_PEWS", instrumentalIntensity: 3 }), "pga", false);
    expect([kma.acceleration, kma.stationMetricLabel]).toEqual(["---", "PGA（加速度） ---"]);
  });
});

describe("station filters and look-ups", () => {
  it("hides stations without data or without a value in the mode unless asked", () => {
    const base = ["==", ["get", "kind"], "intensity-station"];
    expect(stationFilter(base, true)).toBe(base);
    expect(stationFilter(base, false)).toEqual(["all", base, ["==", ["get", "hasData"], true], ["==", ["coalesce", ["get", "hasDisplayData"], ["get", "hasData"]], true]]);
  });

  const at = (id: string, coordinates: [number, number], properties: Partial<StationProperties>) => ({
    geometry: { type: "Point" as const, coordinates },
    properties: station({ id, ...properties }),
  });

  it("finds the largest value of the listed networks, S-net excluded, own reading included", () => {
    const features = [
      at("a", [140, 36], { stationNetwork: "k_NET", instrumentalIntensity: 3.1 }),
      at("b", [141, 38], { stationNetwork: "S_net", instrumentalIntensity: 5.5 }),
      at("c", [121, 24], { stationNetwork: "TREM", instrumentalIntensity: 4.2 }),
    ];
    expect(maximumStationValue(features, "intensity", ["k_NET", "S_net"])).toBe(3.1);
    expect(maximumStationValue(features, "intensity", ["k_NET", "TREM"], 4.5)).toBe(4.5);
    expect(maximumStationValue([], "pga", ["k_NET"])).toBeNull();
  });

  it("measures the nearest station with longitude scaled by latitude, KMA PEWS excluded", () => {
    const features = [
      at("east", [61.5, 60], {}), // 1.5° of longitude at 60° N is 0.75° of arc
      at("north", [60, 60.9], {}),
      at("kma", [60, 60], { stationNetwork: "KMA_PEWS" }),
    ];
    expect(nearestStation([60, 60], features)?.properties.id).toBe("east");
  });
});
