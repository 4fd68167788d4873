import { describe, expect, it } from "vitest";
import { metricColor } from "../../seismic/intensity-colors";
import { REACTION_LEVEL_COLORS } from "../reactions/reaction-levels";
import {
  automaticWaveEvents,
  createAutomaticEewLayer,
  secondStationColor,
  type AutomaticEewMap,
  type AutomaticReport,
  type AutomaticReportQuery,
} from "./automatic-eew-layer";
import { waveLayerIds, type WaveAppearance } from "./eew-wave-layers";

const ORIGIN_MS = Date.parse("2026-12-15T03:00:00Z");
const THRESHOLDS = [-0.2, 1.5, 4.5] as const;

function report(id: string, longitude: number, stations: [string, number][] = [], located = true): AutomaticReport {
  return {
    event: located ? { id, latitude: 35, longitude, depthKm: 10, magnitude: 5.4, originAt: new Date(ORIGIN_MS).toISOString(), lifecycleManaged: true } : null,
    label: {
      eventId: id, reportNumber: 2, replay: false, finalised: false, originAt: ORIGIN_MS, latitude: located ? 35 : null, longitude: located ? longitude : null,
      depthKm: 10, magnitude: 5.4, stationCount: 8, qualityGrade: "B", score: 0.81, bestScore: 0.9, rmsSeconds: 0.42, gapDegrees: 95, sLikeCount: 3, quietCount: 1,
    },
    stationIntensities: stations.map(([stationId, intensity]) => ({ stationId, intensity })),
  };
}

describe("automatic hypocentres on the map", () => {
  it.each([
    ["one station", [["A", 5]], "weak"],
    ["the second of two", [["A", 5], ["B", 2]], "detected"],
    ["a station counted once at its strongest", [["A", 5], ["A", 4.8], ["B", 0.1]], "weak"],
    ["two strong stations", [["A", 6], ["B", 4.6]], "strong"],
  ] as const)("colours the srev fronts by %s", (_name, stations, level) => {
    expect(secondStationColor(report("a", 135, stations as unknown as [string, number][]), THRESHOLDS)).toBe(REACTION_LEVEL_COLORS[level]);
  });

  it("numbers the events by the view, else by position, and leaves out reports without a location", () => {
    const reports = [report("a", 135), report("b", 136, [], false), report("c", 137)];
    const options = { appearance: "standard" as WaveAppearance, magnitudeColorEnabled: true, thresholds: THRESHOLDS, cardNumbers: null };
    const now = ORIGIN_MS + 5000;
    expect(automaticWaveEvents(reports, now, options).map((e) => [e.id, e.cardNumber, e.waveColors ?? null])).toEqual([["a", 1, null], ["c", 2, null]]);
    const numbered = automaticWaveEvents(reports, now, { ...options, cardNumbers: new Map([["c", 2], ["a", 1]]) });
    expect(automaticWaveEvents([reports[2]!], now, { ...options, cardNumbers: new Map([["c", 2]]) })[0]!.cardNumber).toBe(numbered[1]!.cardNumber);
    const srev = automaticWaveEvents([report("a", 135, [["A", 3], ["B", 2]])], now, { ...options, appearance: "srev" });
    expect(srev[0]!.waveColors).toEqual({ p: REACTION_LEVEL_COLORS.detected, s: metricColor("magnitude", 5.4, "#F63C1A"), epicenter: REACTION_LEVEL_COLORS.detected });
  });

  it("draws the model's reports under the hyp namespace, labels them when asked and rebuilds on a new appearance", () => {
    const layers = new Set<string>();
    const sources = new Map<string, { features?: { properties: Record<string, unknown> }[] }>();
    const markers: string[] = [];
    const map = {
      getLayer: (id: string) => (layers.has(id) ? { id } : undefined),
      addLayer: (layer: Record<string, unknown>) => layers.add(layer.id as string),
      removeLayer: (id: string) => layers.delete(id),
      getSource: (id: string) => (sources.has(id) ? { setData: (value: unknown) => sources.set(id, value as never) } : undefined),
      addSource: (id: string, source: Record<string, unknown>) => sources.set(id, source.data as never),
      removeSource: (id: string) => sources.delete(id),
      isSourceLoaded: () => true, hasImage: () => false, addImage: () => undefined, removeImage: () => undefined,
      setLayoutProperty: () => undefined, setFeatureState: () => undefined, getProjection: () => ({ name: "mercator" }),
      getCenter: () => ({ lng: 135, lat: 35 }), getZoom: () => 4, getBearing: () => 0, getPitch: () => 0, isMoving: () => false,
      stop: () => undefined, easeTo: () => undefined, cameraForBounds: () => undefined, getCanvas: () => ({ clientWidth: 960, clientHeight: 600 }),
      on: () => undefined, off: () => undefined,
    } as unknown as AutomaticEewMap;
    const queries: AutomaticReportQuery[] = [];
    let appearance: WaveAppearance = "standard";
    let showLabels = false;
    const ticks: (() => void)[] = [];
    const layer = createAutomaticEewLayer(map, {
      model: { view: (query) => (queries.push(query), { reports: [report("a", 135), report("c", 137)], cards: [], arrival: null }) },
      clock: () => ORIGIN_MS + 5000, replay: () => true, enabled: () => true, appearance: () => appearance,
      magnitudeColorEnabled: () => true, thresholds: () => THRESHOLDS, cardNumbers: () => null, followEnabled: () => false,
      surfaceArrivalStyle: () => "standard", catPWaveEnabled: () => false, showLabels: () => showLabels, updatesPaused: () => false,
      epicenterIconUrl: "/icon.png",
      surfaceMarkers: (element) => ({ setLngLat: () => undefined, remove: () => void markers.splice(markers.indexOf(element.className), 1), ...(markers.push(element.className), {}) }),
      waveOptions: { requestFrame: () => 0, cancelFrame: () => undefined, loadIcon: () => Promise.reject(new Error("offline")), prefersReducedMotion: () => false },
      setInterval: (callback) => ticks.push(callback), clearInterval: () => undefined,
    });
    const ids = waveLayerIds("hyp");
    expect(layers.has(ids.epicenter)).toBe(true);
    expect(queries[0]).toEqual({ presentationTime: ORIGIN_MS + 5000, replay: true, enabled: true, appearance: "standard" });
    const numbers = () => sources.get(ids.nativeSource)!.features!.filter((f) => f.properties.kind === "epicenter").map((f) => f.properties.cardNumber);
    expect(numbers()).toEqual(["1", "2"]);
    expect(markers.filter((m) => m === "hyp-information-label")).toEqual([]);
    showLabels = true;
    ticks.forEach((tick) => tick());
    expect(markers.filter((m) => m === "hyp-information-label")).toHaveLength(2);
    appearance = "srev";
    ticks.forEach((tick) => tick());
    expect(queries.at(-1)!.appearance).toBe("srev");
    expect(numbers()).toEqual(["1", "2"]);
    layer.dispose();
    expect([...layers]).toEqual([]);
    expect(markers.filter((m) => m === "hyp-information-label")).toEqual([]);
  });
});
