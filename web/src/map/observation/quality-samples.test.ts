import { describe, expect, it } from "vitest";
import { buildQualitySamples, qualitySampleOf, type QualityFeature } from "./quality-samples";
import type { ReactionSample } from "../../seismic/detection/station-frames";

const NOW = Date.parse("2026-03-01T00:00:10Z");
const iso = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();

const feature = (properties: Record<string, unknown>): QualityFeature => ({
  geometry: { coordinates: [140, 36] },
  properties: { id: "st", stationNetwork: "k_NET", measurementTimeVerified: true, ...properties } as QualityFeature["properties"],
});

describe("quality samples of the displayed stations", () => {
  it.each([
    ["intensity at its update time", { instrumentalIntensity: 1.2, updatedAt: iso(-1_000) }, "1.2@-1000 pga:none"],
    ["surface intensity text", { surfaceIntensity: "0.5", updatedAt: iso(0) }, "0.5@0 pga:none"],
    ["measured PGA within 3 s", { instrumentalIntensity: 0, updatedAt: iso(0), pgaGal: 12, pgaUpdatedAt: iso(-3_000) }, "0@0 pga:12@-3000"],
    ["PGA 3.001 s off is left out", { instrumentalIntensity: 0, updatedAt: iso(0), pgaGal: 12, pgaUpdatedAt: iso(-3_001) }, "0@0 pga:none"],
    ["estimated PGA is left out", { instrumentalIntensity: 0, updatedAt: iso(0), pgaGal: 12, pgaEstimated: true }, "0@0 pga:none"],
    ["PGA only, at the PGA's time", { surfacePgaGal: 3, pgaUpdatedAt: iso(-500), updatedAt: iso(-9_000) }, "NaN@-500 pga:3@-500"],
    ["unverified time", { instrumentalIntensity: 1, updatedAt: iso(0), measurementTimeVerified: false }, null],
    ["unverified global station", { pgaGal: 2, pgaUpdatedAt: iso(0), stationNetwork: "GLOBAL_SEISMIC", measurementTimeVerified: false }, "NaN@0 pga:2@0"],
    ["10.001 s old", { instrumentalIntensity: 1, updatedAt: iso(-10_001) }, null],
    ["2 s ahead", { instrumentalIntensity: 1, updatedAt: iso(2_000) }, "1@2000 pga:none"],
    ["2.001 s ahead", { instrumentalIntensity: 1, updatedAt: iso(2_001) }, null],
    ["no intensity and no PGA", { intensity: "---", updatedAt: iso(0) }, null],
  ])("%s", (_name, properties, expected) => {
    const sample = qualitySampleOf(feature(properties), NOW);
    const text = (s: ReactionSample) =>
      `${s.intensity}@${s.observedAt - NOW} pga:${s.pgaGal === undefined ? "none" : `${s.pgaGal}@${s.pgaObservedAt! - NOW}`}`;
    expect(sample ? text(sample) : null).toBe(expected);
  });

  it("keeps the reaction samples first and adds each other station once", () => {
    const reaction: ReactionSample = { id: "a", longitude: 140, latitude: 36, intensity: 2, observedAt: NOW };
    const features = [
      feature({ id: "a", instrumentalIntensity: 0, updatedAt: iso(0) }),
      feature({ id: "b", instrumentalIntensity: 0.3, updatedAt: iso(0), title: "台站B" }),
      feature({ id: "c", updatedAt: iso(0) }),
    ];
    const samples = buildQualitySamples(features, NOW, [reaction]);
    expect(samples.map((s) => `${s.id}:${s.intensity}:${s.label ?? ""}`)).toEqual(["a:2:", "b:0.3:台站B"]);
  });
});
