import { describe, expect, it } from "vitest";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { projectPoint, queryVertices } from "./world-layer";

const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

function report(depthKm: number | null, magnitude: number | null): CatalogueReport {
  return {
    id: `usgs-${depthKm}`,
    sourceEventId: String(depthKm),
    source: "usgs",
    sourceLabel: "USGS",
    provider: "USGS",
    occurredAt: "2024-01-01T00:00:00Z",
    latitude: 0,
    longitude: 0,
    place: "x",
    magnitude,
    magnitudeType: null,
    depthKm,
    intensity: null,
    intensityScale: "china",
    status: "reviewed",
  };
}

describe("hypocentre layer geometry", () => {
  it("projects clip space to CSS pixels and drops points behind the camera", () => {
    expect(projectPoint(IDENTITY, 0, 0, 0, 800, 600)).toEqual([400, 300]);
    expect(projectPoint(IDENTITY, 1, 1, 0, 800, 600)).toEqual([800, 0]);
    const behind = [...IDENTITY];
    behind[15] = -1;
    expect(projectPoint(behind, 0, 0, 0, 800, 600)).toBeNull();
  });

  it("draws only events with a known depth, sized by magnitude and coloured by depth", () => {
    const { data, indices } = queryVertices([report(10, 5), report(null, 6), report(650, null)]);
    expect(indices).toEqual([0, 2]);
    expect(data.length).toBe(16);
    expect(data[7]).toBeCloseTo(8, 5);
    expect(data[15]).toBeCloseTo(4, 5);
    // The last stop #7776b6 at 650 km.
    expect([data[11], data[12], data[13]].map((channel) => Math.round(channel! * 255))).toEqual([0x77, 0x76, 0xb6]);
    expect(data[6]).toBeCloseTo(0.95, 5);
  });
});
