import { describe, expect, it } from "vitest";
import { createCatalogueCueTracker, LIVE_SCENE, type CatalogueCueScene } from "./catalogue-cues";
import type { CatalogueSourceHealth } from "./catalogue-loader";
import type { CatalogueEvent } from "./catalogue-merge";

const event = (id: string, magnitude = 5) => ({ id, occurredAt: "2026-01-01T00:00:00.000Z", status: "reviewed", magnitude, depthKm: 10 }) as CatalogueEvent;
const ready = (source: string): CatalogueSourceHealth => ({ source, status: "ready", checkedAt: "2026-01-01T00:00:00.000Z", count: 1, error: null });
const waiting = (source: string): CatalogueSourceHealth => ({ source, status: "connecting", checkedAt: null, count: 0, error: null });
const scene = (patch: Partial<CatalogueCueScene>) => ({ ...LIVE_SCENE, ...patch });

describe("the catalogue-update cue", () => {
  it("stays quiet through the first complete load and plays on a later change", () => {
    const cues = createCatalogueCueTracker();
    const enabled = ["usgs", "cenc"];
    expect(cues.update([], [waiting("usgs"), waiting("cenc")], enabled)).toBe(false);
    expect(cues.update([event("a")], [ready("usgs"), waiting("cenc")], enabled)).toBe(false);
    expect(cues.update([event("a"), event("b")], [ready("usgs"), ready("cenc")], enabled)).toBe(false);
    expect(cues.update([event("a"), event("b")], [ready("usgs"), ready("cenc")], enabled)).toBe(false);
    expect(cues.update([event("a", 5.4), event("b")], [ready("usgs"), ready("cenc")], enabled)).toBe(true);
  });

  it.each<[string, CatalogueCueScene, CatalogueCueScene, boolean]>([
    ["live before and now", LIVE_SCENE, LIVE_SCENE, true],
    ["a replay now", LIVE_SCENE, scene({ replay: true }), false],
    ["a replay at the previous list", scene({ replay: true }), LIVE_SCENE, false],
    ["the Wenchuan scene now", LIVE_SCENE, scene({ wenchuan: true }), false],
    ["Wenchuan history in the previous list", scene({ wenchuanHistory: true }), LIVE_SCENE, false],
  ])("a change with %s plays: %s", (_name, before, now, plays) => {
    const cues = createCatalogueCueTracker();
    cues.update([event("a")], [ready("usgs")], ["usgs"], before);
    cues.update([event("a")], [ready("usgs")], ["usgs"], before);
    expect(cues.update([event("b")], [ready("usgs")], ["usgs"], now)).toBe(plays);
  });
});
