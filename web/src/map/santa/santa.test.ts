import { describe, expect, it } from "vitest";
import { greatCirclePoint, inSantaSeason, SANTA_WAYPOINTS, sleighPosition } from "./santa-route";
import { createSantaSleigh, PREVIEW_EASE_MS, PREVIEW_ZOOM } from "./santa-sleigh";

describe("the sleigh's route", () => {
  it.each([
    ["23 December 07:59:59 UTC", Date.UTC(2026, 11, 23, 7, 59, 59), false],
    ["23 December 08:00 UTC", Date.UTC(2026, 11, 23, 8), true],
    ["25 December 23:59:59 UTC", Date.UTC(2026, 11, 25, 23, 59, 59), true],
    ["26 December 00:00 UTC", Date.UTC(2026, 11, 26), false],
    ["1 July", Date.UTC(2026, 6, 1, 12), false],
  ])("flies on %s: %s", (_name, at, flies) => {
    expect(inSantaSeason(at)).toBe(flies);
  });

  it("starts the day over the Arctic and passes each waypoint at its share of the day", () => {
    const day = Date.UTC(2026, 11, 24);
    const legMs = 86_400_000 / SANTA_WAYPOINTS.length;
    SANTA_WAYPOINTS.forEach((waypoint, index) => {
      const [lng, lat] = sleighPosition(day + index * legMs);
      expect([Number(lng.toFixed(6)), Number(lat.toFixed(6))]).toEqual([waypoint.lngLat[0], waypoint.lngLat[1]]);
    });
  });

  it("follows the great circle (the midpoint of two points on the equator is on the equator)", () => {
    const [lng, lat] = greatCirclePoint([10, 0], [50, 0], 0.5);
    expect([Number(lng.toFixed(9)), Math.abs(Number(lat.toFixed(9)))]).toEqual([30, 0]);
    const [polarLng, polarLat] = greatCirclePoint([0, 60], [180, 60], 0.5);
    expect(Number(polarLat.toFixed(9))).toBe(90);
    expect(Number.isFinite(polarLng)).toBe(true);
  });
});

describe("the sleigh on the map", () => {
  function harness(state: { now: number; seasonal: boolean; isolated: boolean; preview: boolean }) {
    const markers: { element: HTMLElement; at: [number, number]; removed: boolean }[] = [];
    const eased: unknown[] = [];
    const sleigh = createSantaSleigh({
      createMarker: (element, at) => {
        const marker = { element, at, removed: false };
        markers.push(marker);
        return { setLngLat: (next: [number, number]) => (marker.at = next), remove: () => (marker.removed = true) };
      },
      easeTo: (camera) => eased.push(camera),
      seasonal: () => state.seasonal,
      isolated: () => state.isolated,
      preview: () => state.preview,
      now: () => state.now,
    });
    return { sleigh, markers, eased };
  }
  const christmas = Date.UTC(2026, 11, 24, 12);

  it("shows a labelled 42 × 25 image in season and moves it each second", () => {
    const state = { now: christmas, seasonal: true, isolated: false, preview: false };
    const { sleigh, markers, eased } = harness(state);
    sleigh.update();
    const image = markers[0]!.element as HTMLImageElement;
    expect([image.className, image.width, image.height, image.alt]).toEqual(["santa-sleigh", 42, 25, "圣诞雪橇"]);
    const first = markers[0]!.at;
    state.now += 60_000;
    sleigh.update();
    expect(markers).toHaveLength(1);
    expect(markers[0]!.at).not.toEqual(first);
    expect(eased).toEqual([]);
  });

  it.each([
    ["out of season", { now: Date.UTC(2026, 6, 1), seasonal: true, isolated: false, preview: false }],
    ["with the tracker off", { now: christmas, seasonal: false, isolated: false, preview: false }],
    ["during a replay or simulation", { now: christmas, seasonal: true, isolated: true, preview: false }],
  ])("stays away %s", (_name, state) => {
    const { sleigh, markers } = harness(state);
    sleigh.update();
    expect(markers).toEqual([]);
  });

  it("shows in the developer preview at any time, flies the camera to it once, and leaves when the preview ends", () => {
    const state = { now: Date.UTC(2026, 6, 1), seasonal: false, isolated: true, preview: true };
    const { sleigh, markers, eased } = harness(state);
    sleigh.update();
    sleigh.update();
    expect(eased).toEqual([{ center: markers[0]!.at, zoom: PREVIEW_ZOOM, duration: PREVIEW_EASE_MS }]);
    state.preview = false;
    sleigh.update();
    expect(markers[0]!.removed).toBe(true);
  });
});
