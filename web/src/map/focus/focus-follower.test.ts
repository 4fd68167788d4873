import { describe, expect, it } from "vitest";
import {
  createFocusFollower,
  FOCUS_EASING_ID,
  focusEasing,
  latitudeOfMercatorY,
  mercatorY,
  moveDurationMs,
  type AreaContext,
  type FocusEvent,
  type FocusMap,
} from "./focus-follower";

// A map that fits bounds like the library does (512 px world) and jumps at once.
function fakeMap(width = 960, height = 600) {
  let center = { lng: 105, lat: 35 };
  let zoom = 3;
  const listeners = new Map<string, ((event: Record<string, unknown>) => void)[]>();
  const moves: { center: [number, number]; zoom: number }[] = [];
  const emit = (type: string, event: Record<string, unknown>) => listeners.get(type)?.forEach((listener) => listener(event));
  const map: FocusMap = {
    getZoom: () => zoom,
    getCenter: () => center,
    getBearing: () => 0,
    getPitch: () => 0,
    isMoving: () => false,
    stop: () => undefined,
    easeTo(options, data) {
      const target = options.center as [number, number];
      moves.push({ center: target, zoom: options.zoom as number });
      emit("movestart", { ...data });
      center = { lng: target[0], lat: target[1] };
      zoom = options.zoom as number;
      emit("moveend", { ...data });
    },
    cameraForBounds([[west, south], [east, north]], options) {
      const pad = options.padding as { top: number; right: number; bottom: number; left: number };
      const spanX = ((east - west) / 360) * 512;
      const spanY = ((mercatorY(north) - mercatorY(south)) / 360) * 512;
      let z = Math.log2(Math.min((width - pad.left - pad.right) / spanX, (height - pad.top - pad.bottom) / spanY));
      if (typeof options.maxZoom === "number") z = Math.min(z, options.maxZoom);
      return { center: [(west + east) / 2, latitudeOfMercatorY((mercatorY(north) + mercatorY(south)) / 2)], zoom: z };
    },
    getCanvas: () => ({ clientWidth: width, clientHeight: height }),
    on(type, listener) {
      listeners.set(type, [...(listeners.get(type) ?? []), listener]);
    },
    off(type, listener) {
      listeners.set(type, (listeners.get(type) ?? []).filter((l) => l !== listener));
    },
  };
  const pan = () => {
    emit("movestart", { originalEvent: {} });
    emit("moveend", { originalEvent: {} });
  };
  return { map, moves, pan };
}

const quake = (id: string, longitude = 142, latitude = 38): FocusEvent => ({ id, longitude, latitude, sRadiusKm: 50, pRadiusKm: 90 });
const HOME = { center: [105, 35] as [number, number], zoom: 3 };

describe("focus follower", () => {
  it("takes 716.5 and 880 ms for moves of cost 100 and 1,000, and eases from 0 to 1", () => {
    expect(moveDurationMs(100)).toBeCloseTo(716.5, 1);
    expect(moveDurationMs(1000)).toBe(880);
    expect(focusEasing(0)).toBeCloseTo(0, 12);
    expect(focusEasing(1)).toBeCloseTo(1, 12);
  });

  it("moves at once for an official event during the quiet time after a pan, not for another", () => {
    let t = 1_000_000;
    const { map, moves, pan } = fakeMap();
    const follower = createFocusFollower(map, { enabled: true, getDefaultCamera: () => HOME, now: () => t, isOfficialEvent: (e) => e.id.startsWith("jma") });
    pan();
    t += 1000;
    follower.updateEvents([quake("auto-1")], t);
    expect(moves).toHaveLength(0);
    follower.updateEvents([quake("auto-1"), quake("jma-1", 140, 36)], t);
    expect(moves).toHaveLength(1);
  });

  it("stays for a small change, zooms out at once and in only when still wanted 4 s later, and returns home once", () => {
    let t = 2_000_000;
    let context: AreaContext | null = null;
    const { map, moves } = fakeMap();
    const follower = createFocusFollower(map, { enabled: true, getDefaultCamera: () => HOME, now: () => t, getAreaContext: () => context });
    follower.updateEvents([quake("a")], t);
    expect(moves).toHaveLength(1);
    // A few kilometres (not a new event) cost next to nothing.
    t += 400;
    follower.tick([quake("a", 142.02, 38.01)], t);
    expect(moves).toHaveLength(1);
    // A strongly shaken area far off widens the view at once.
    t += 400;
    context = { atMs: t, areas: [{ center: [136, 34], intensity: 5 }], landmarks: [] };
    follower.tick([quake("a", 142.02, 38.01)], t);
    expect(moves).toHaveLength(2);
    expect(moves[1]!.zoom).toBeLessThan(moves[0]!.zoom);
    // Without it the tighter view waits 4 s.
    context = null;
    for (const step of [400, 1000, 1000, 1000]) {
      t += step;
      follower.tick([quake("a", 142.02, 38.01)], t);
    }
    expect(moves).toHaveLength(2);
    t += 1000;
    follower.tick([quake("a", 142.02, 38.01)], t);
    expect(moves).toHaveLength(3);
    expect(moves[2]!.zoom).toBeGreaterThan(moves[1]!.zoom);
    // After the last event the camera goes home, once.
    t += 400;
    follower.tick([], t);
    t += 400;
    follower.tick([], t);
    expect(moves.slice(3)).toEqual([{ center: HOME.center, zoom: HOME.zoom }]);
  });

  it("starts afresh in a new context, and goes home when the context it followed is left", () => {
    let t = 3_000_000;
    let key = "map-simulation";
    const { map, moves } = fakeMap();
    const follower = createFocusFollower(map, { enabled: true, getDefaultCamera: () => HOME, now: () => t, contextKey: () => key });
    follower.updateEvents([quake("a")], t);
    expect(moves).toHaveLength(1);
    key = "live";
    t += 400;
    follower.tick([], t);
    t += 400;
    follower.tick([], t);
    expect(moves.slice(1)).toEqual([{ center: HOME.center, zoom: HOME.zoom }]);
    // The same event in another context is new there: the camera goes to it again.
    key = "hyp-replay";
    t += 400;
    follower.tick([quake("a")], t);
    expect(moves).toHaveLength(3);
  });

  it("marks its own moves so they are not taken for gestures", () => {
    const { map } = fakeMap();
    const seen: Record<string, unknown>[] = [];
    map.on("movestart", (event) => seen.push(event));
    createFocusFollower(map, { enabled: true, getDefaultCamera: () => HOME, now: () => 0 }).updateEvents([quake("x")], 0);
    expect(seen[0]![FOCUS_EASING_ID]).toBeTruthy();
  });

  it("waits for its frame before the first move, and takes the padding of that moment", () => {
    let t = 4_000_000;
    let ready = false;
    let left = 48;
    const { map, moves } = fakeMap();
    const follower = createFocusFollower(map, {
      enabled: true,
      getDefaultCamera: () => HOME,
      now: () => t,
      isOfficialEvent: () => true,
      frameReady: () => ready,
      getPadding: () => ({ top: 48, right: 48, bottom: 48, left }),
    });
    follower.updateEvents([quake("jma-1")], t);
    t += 250;
    follower.tick([quake("jma-1")], t);
    expect(moves).toHaveLength(0);
    // The cards are laid out: the next tick moves, clear of them.
    ready = true;
    left = 400;
    t += 250;
    follower.tick([quake("jma-1")], t);
    expect(moves).toHaveLength(1);
    const scale = (512 * 2 ** moves[0]!.zoom) / 360;
    expect(960 / 2 + (142 - moves[0]!.center[0]) * scale).toBeGreaterThan(400);
  });

  it("names the events a move framed once it has ended where it was going, not when the next move cuts it short", () => {
    let t = 5_000_000;
    const framed: string[][] = [];
    const { map } = fakeMap();
    // Moves that take their time: like the library, a new one first ends the one under way.
    const listeners = new Map<string, ((event: Record<string, unknown>) => void)[]>();
    let under: Record<string, unknown> | null = null;
    const slow: FocusMap = {
      ...map,
      on: (type, listener) => void listeners.set(type, [...(listeners.get(type) ?? []), listener]),
      off: () => undefined,
      easeTo(_options, data) {
        const end = (event: Record<string, unknown>) => listeners.get("moveend")?.forEach((listener) => listener(event));
        if (under) end(under);
        under = { ...data };
      },
    };
    const finish = () => {
      const event = under!;
      under = null;
      listeners.get("moveend")?.forEach((listener) => listener(event));
    };
    const follower = createFocusFollower(slow, { enabled: true, getDefaultCamera: () => HOME, now: () => t, isOfficialEvent: () => true, onFramed: (ids) => framed.push([...ids]) });
    follower.updateEvents([quake("jma-1")], t);
    t += 250;
    follower.updateEvents([quake("jma-1"), quake("jma-2", 130, 32)], t);
    expect(framed).toEqual([]);
    finish();
    expect(framed).toEqual([["jma-1", "jma-2"]]);
    // Going home names no event.
    t += 400;
    follower.tick([], t);
    finish();
    expect(framed).toEqual([["jma-1", "jma-2"], []]);
  });
});
