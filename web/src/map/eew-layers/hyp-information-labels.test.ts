import { describe, expect, it } from "vitest";
import { createHypInformationLabels, hypLabelLines, type HypLabelReport } from "./hyp-information-labels";

const report: HypLabelReport = {
  eventId: "hyp-20261215-1", reportNumber: 3, replay: true, finalised: true, originAt: Date.UTC(2026, 11, 15, 3, 4, 5),
  latitude: 35.12345, longitude: 139.5, depthKm: 12.4, magnitude: 5.26, stationCount: 14, qualityGrade: "A",
  score: 0.914, bestScore: 0.95, rmsSeconds: 0.412, gapDegrees: 87.6, sLikeCount: 9, quietCount: null,
};

describe("automatic hypocentre labels", () => {
  it("write the report's figures, with dashes where one is missing", () => {
    const lines = hypLabelLines(report);
    expect(lines[0]).toBe("雀维自感测 · 第 3 报 · 测试回放 · 最终报");
    expect(lines[1]).toMatch(/^2026-12-15 \d\d:04:05$/);
    expect(lines.slice(2)).toEqual([
      "深12km / Mw≈5.3", "14测站 质量A", "latlng: 35.123, 139.500", "eventId: hyp-20261215-1",
      "score: 0.91 / best: 0.95", "rms: 0.41s / gap: 88°", "S-like: 9 / quiet: —",
    ]);
    expect(hypLabelLines({ ...report, replay: false, finalised: false })[0]).toBe("雀维自感测 · 第 3 报");
  });

  it("keep one label per report and hide while updates are paused", () => {
    const placed: string[] = [];
    let live = 0;
    const labels = createHypInformationLabels((_element, options) => {
      live += 1;
      expect(options).toMatchObject({ anchor: "left", offset: [32, 0] });
      return { setLngLat: (p: [number, number]) => placed.push(`${p[0]},${p[1]}`), remove: () => (live -= 1) };
    });
    labels.update([report, { ...report, eventId: "b", latitude: null }], false);
    expect(live).toBe(1);
    labels.update([report], true);
    expect(live).toBe(0);
  });
});
