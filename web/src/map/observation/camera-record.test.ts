import { describe, expect, it } from "vitest";
import { CAMERA_RECORD_KEY, initialObservationCamera, homeCamera, projectionSwitchCamera, readCameraRecord, writeCameraRecord } from "./camera-record";

function storage(text: string | null) {
  const items = new Map<string, string>();
  if (text !== null) items.set(CAMERA_RECORD_KEY, text);
  return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value), items };
}

const GLOBE = JSON.stringify({ mode: "globe", center: [139.7, 35.6], zoom: 4.5, bearing: 10, pitch: 20 });

describe("the stored camera", () => {
  it.each([
    ["a record saved for this projection", GLOBE, "globe", { center: [139.7, 35.6], zoom: 4.5, bearing: 10, pitch: 20 }],
    ["a globe record when the map opens flat", GLOBE, "flat", undefined],
    ["a record with a number that is not finite", JSON.stringify({ mode: "flat", center: [139.7, null], zoom: 4, bearing: 0, pitch: 0 }), "flat", undefined],
    ["a record with a missing pitch", JSON.stringify({ mode: "flat", center: [139.7, 35], zoom: 4, bearing: 0 }), "flat", undefined],
    ["text that is not JSON", "{", "globe", undefined],
    ["an oversized text", `${GLOBE}${" ".repeat(2_000)}`, "globe", undefined],
    ["no record", null, "globe", undefined],
  ] as const)("takes %s: %j", (_name, text, projection, camera) => {
    expect(readCameraRecord(storage(text), projection)).toEqual(camera);
  });

  it("writes the projection and the map's camera, and the default view wins over it", () => {
    const kept = storage(null);
    writeCameraRecord(kept, { getCenter: () => ({ lng: 121.5, lat: 25 }), getZoom: () => 6, getBearing: () => 0, getPitch: () => 0 }, "flat");
    expect(kept.items.get(CAMERA_RECORD_KEY)).toBe('{"mode":"flat","center":[121.5,25],"zoom":6,"bearing":0,"pitch":0}');
    const defaultView = { center: [100, 30] as [number, number], zoom: 3, bearing: 0, pitch: 0 };
    expect(initialObservationCamera(defaultView, kept, "flat")).toBe(defaultView);
    expect(initialObservationCamera(null, kept, "flat")).toEqual({ center: [121.5, 25], zoom: 6, bearing: 0, pitch: 0 });
  });

  it("survives a storage that refuses access", () => {
    const refusing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); } };
    expect(readCameraRecord(refusing, "globe")).toBeUndefined();
    expect(() => writeCameraRecord(refusing, { getCenter: () => ({ lng: 0, lat: 0 }), getZoom: () => 1, getBearing: () => 0, getPitch: () => 0 }, "globe")).not.toThrow();
  });
});

describe("a projection switch", () => {
  it.each([
    ["flat", 5, { bearing: 0, pitch: 0 }],
    ["flat", 2.81, { bearing: 0, pitch: 0 }],
    ["globe", 2.81, { bearing: 0, pitch: 0, zoom: 2.3 }],
    ["globe", 2.8, { bearing: 0, pitch: 0 }],
  ] as const)("to %s at zoom %s moves the camera by %j", (mode, zoom, move) => {
    expect(projectionSwitchCamera(mode, zoom)).toEqual(move);
  });
});

describe("the home camera", () => {
  it.each([
    ["the stored default view", { longitude: 121.5, latitude: 25, zoom: 5, bearing: 30, pitch: 40 }, "globe", { center: [121.5, 25], zoom: 5, bearing: 30, pitch: 40 }],
    ["the globe's default", null, "globe", { center: [104.1954, 35.8617], zoom: 2.55, bearing: 0, pitch: 0 }],
    ["the flat map's default", null, "flat", { center: [104.1954, 35.8617], zoom: 3.25, bearing: 0, pitch: 0 }],
  ] as const)("is %s", (_name, view, projection, camera) => {
    expect(homeCamera(view, projection)).toEqual(camera);
  });
});
