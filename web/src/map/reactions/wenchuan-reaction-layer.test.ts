import { describe, expect, it } from "vitest";
import type { MotionEngine } from "@/seismic/detection/motion-engine";
import type { MotionInput } from "@/seismic/detection/motion-engine";
import type { WenchuanScene } from "@/replay/qwr-wenchuan";
import { normalizeStationReactionAlerts } from "@/preferences/station-reaction-alerts";
import { createWenchuanReactionLayer, type WenchuanReactionMap } from "./wenchuan-reaction-layer";

const T0 = Date.parse("2008-05-12T06:28:00Z");

// Two stations; the first shakes from 3 s on.
function scene(): WenchuanScene {
  return {
    sites: [
      { id: "wenchuan:1", label: "卧龙 · 051WCW", station: {} },
      { id: "wenchuan:2", label: "理县 · 051LXT", station: {} },
    ],
    motion: (t: number) => [
      { siteId: "wenchuan:1", at: t - 100, latitude: 31.02, longitude: 103.2, intensity: t - T0 >= 3_000 ? 4.2 : -1, pgaGal: 50, receivedAt: t, reconstruction: {} },
      { siteId: "wenchuan:2", at: t - 100, latitude: 31.48, longitude: 103.4, intensity: -1, pgaGal: 0.1, receivedAt: t, reconstruction: {} },
    ],
  } as unknown as WenchuanScene;
}

// A detector that reports every station at 1.5 or above as one strong event, and logs what it was given.
function scriptedEngine() {
  const inputs: MotionInput[] = [];
  let resets = 0;
  const engine: MotionEngine = {
    step(input) {
      inputs.push(input);
      const reacting = input.samples.filter((sample) => sample.intensity >= 1.5);
      return reacting.length ? [{ id: "event-1:strong:0", level: "strong", samples: reacting.map((sample) => ({ ...sample, reactionOnsetAt: sample.observedAt, reactionIntensity: sample.intensity })) }] : [];
    },
    quarantinedStations: () => new Set(),
    coveredStations: () => new Set(),
    removeStation: () => undefined,
    reset: () => void (resets += 1),
  };
  return { engine, inputs, resets: () => resets };
}

function scriptedMap() {
  const layers = new Map<string, Record<string, unknown>>();
  const data = new Map<string, { features: unknown[] }>();
  const map: WenchuanReactionMap = {
    getSource: (id) => (data.has(id) ? { setData: (value) => data.set(id, value as never) } : undefined),
    getLayer: (id) => layers.get(id),
    getPaintProperty: (id, name) => (layers.get(id)?.paint as Record<string, unknown>)[name],
    setPaintProperty: (id, name, value) => ((layers.get(id)!.paint as Record<string, unknown>)[name] = value),
    addSource: (id, source) => data.set(id, source.data as never),
    addLayer: (layer) => layers.set(layer.id as string, { ...layer, paint: { ...(layer.paint as object) } }),
    removeLayer: (id) => layers.delete(id),
    removeSource: (id) => data.delete(id),
    on: () => undefined,
    off: () => undefined,
  };
  const cells = () => data.get("wenchuan-reaction")?.features.length ?? null;
  return { map, layers, cells };
}

describe("the Wenchuan replay's station reactions", () => {
  it("feeds each whole second of the scene once, draws the reactions in its own layers and starts over when time goes back", () => {
    const fake = scriptedMap();
    const detector = scriptedEngine();
    const alerts = normalizeStationReactionAlerts({});
    const layer = createWenchuanReactionLayer(fake.map, { alerts: () => alerts, location: () => null, engine: detector.engine });
    expect(fake.layers.get("wenchuan-reaction-fill")!.paint).toMatchObject({ "fill-opacity": 0.18 });
    expect(fake.layers.get("wenchuan-reaction-outline")!.paint).toMatchObject({ "line-width": 2 });
    const played = scene();
    for (const at of [1_000, 1_500, 1_900, 2_000, 3_200]) layer.step(played, T0 + at);
    expect(detector.inputs.map((input) => input.observedAt - T0)).toEqual([1_000, 2_000, 3_000]);
    expect(detector.inputs[0]!.samples.map((sample) => [sample.id, sample.region])).toEqual([["wenchuan:1", "卧龙"], ["wenchuan:2", "理县"]]);
    expect(fake.cells()).toBe(1);

    // Seeking back: the detector and the display start over (the scene's first second started it too).
    const shown = layer.step(played, T0 + 1_200);
    expect([detector.resets(), shown.length, fake.cells(), detector.inputs.at(-1)!.observedAt - T0]).toEqual([2, 0, 0, 1_000]);
    // A paused replay feeds nothing; a new scene starts over as well.
    layer.setPaused(true);
    layer.step(played, T0 + 5_000);
    expect(detector.inputs).toHaveLength(4);
    layer.setPaused(false);
    layer.step(scene(), T0 + 5_000);
    expect([detector.resets(), detector.inputs.length, fake.cells()]).toEqual([3, 5, 1]);
    layer.dispose();
    expect([fake.layers.size, fake.cells()]).toEqual([0, null]);
  });
});
