import { describe, expect, it } from "vitest";
import niedStationData from "../../../data/nied-stations.json";
import { normalizeStationReactionAlerts } from "../../preferences/station-reaction-alerts";
import { loadNiedStationList } from "../station-lists";
import { ReactionBandState, type ReactionEvent, type ReactionSample } from "./reaction-bands";
import { createReactionDisplay, reactionCells } from "./reaction-display";
import { reactionLevelOf } from "./reaction-levels";
import { createReactionSounds } from "./reaction-sounds";
import { simulatedIntensity, simulationReadings, simulationStations } from "./reaction-simulation";

const NOW = Date.parse("2026-12-15T03:00:00Z");

describe("the reaction simulation", () => {
  it.each([
    [0, -0.8],
    [10_999, -0.8],
    [11_000, 4.94],
    [21_999, 4.94],
    [22_000, -0.8],
  ])("station 12 of a strong simulation reads at %s ms: %s", (elapsed, value) => {
    expect(simulatedIntensity("strong", 12, elapsed)).toBe(value);
  });

  it("shakes the 16 K-NET stations nearest the centre for 30 s", () => {
    const stations = simulationStations(loadNiedStationList(niedStationData).features);
    expect(stations).toHaveLength(16);
    expect(new Set(stations.map((s) => s.properties.stationNetwork))).toEqual(new Set(["k_NET"]));
    const readings = simulationReadings("weak", stations, NOW, NOW + 8_000)!;
    expect(readings.map((r) => r.intensity).slice(0, 5)).toEqual([0.8, 0.8, 0.8, 0.8, -0.8]);
    expect(readings[0]!.title.endsWith("（模拟）")).toBe(true);
    expect(simulationReadings("weak", stations, NOW, NOW + 30_000)).toBeNull();
  });
});

describe("reaction levels", () => {
  it.each([
    [-1, "weak"],
    [1.49, "weak"],
    [1.5, "detected"],
    [4.5, "strong"],
  ] as const)("%s is %s", (value, level) => {
    expect(reactionLevelOf(value, [-0.2, 1.5, 4.5])).toBe(level);
  });
});

describe("reaction alert bands", () => {
  const station = (id: string, pgaGal: number, longitude = 139.7): ReactionSample => ({ id, longitude, latitude: 35.7, intensity: 1.0, observedAt: NOW - 1000, pgaGal, pgaAt: NOW - 1000 });
  const event = (samples: ReactionSample[], id = "event-1:detected:0"): ReactionEvent => ({ id, level: "detected", samples });
  const onlyPga1 = (localOnly = false) => {
    const alerts = normalizeStationReactionAlerts({});
    for (const band of Object.values(alerts.bands)) band.threshold = 1000;
    alerts.bands.pga1 = { threshold: 8, sound: true, openWindow: true, localOnly };
    return alerts;
  };

  it("fires pga1 at 8 gal only with two stations, and once per event", () => {
    const bands = new ReactionBandState();
    expect(bands.evaluate([event([station("A", 10)])], onlyPga1(), null, NOW)).toEqual({ cue: null, reveal: false, fired: [] });
    expect(bands.evaluate([event([station("A", 10), station("B", 9)])], onlyPga1(), null, NOW)).toEqual({ cue: "pga1", reveal: true, fired: ["pga1"] });
    expect(bands.evaluate([event([station("A", 12), station("B", 11)])], onlyPga1(), null, NOW + 1000).fired).toEqual([]);
  });

  it("never fires a local-only band without a saved location", () => {
    const bands = new ReactionBandState();
    expect(bands.evaluate([event([station("A", 50), station("B", 50)])], onlyPga1(true), null, NOW).fired).toEqual([]);
    expect(bands.evaluate([event([station("A", 50), station("B", 50)])], onlyPga1(true), { longitude: 139.7, latitude: 35.7 }, NOW).fired).toEqual(["pga1"]);
  });

  it("keeps quiet for another group sharing a station that already fired", () => {
    const bands = new ReactionBandState();
    bands.evaluate([event([station("A", 10), station("B", 10)])], onlyPga1(), null, NOW);
    expect(bands.evaluate([event([station("A", 10), station("C", 10)], "event-2:detected:0")], onlyPga1(), null, NOW).fired).toEqual([]);
  });
});

describe("reaction cells on the map", () => {
  const sample = (id: string, longitude: number, latitude = 35.5, intensity = 2): ReactionSample => ({ id, longitude, latitude, intensity, observedAt: NOW });

  function setup() {
    let now = NOW;
    const paints: string[] = [];
    const painted = new Map<string, unknown>();
    const writes: unknown[] = [];
    const ticks: (() => void)[] = [];
    const display = createReactionDisplay(
      {
        getSource: () => ({ setData: (data) => writes.push(data) }),
        getLayer: () => ({}),
        getPaintProperty: (layer, name) => painted.get(`${layer}/${name}`),
        setPaintProperty: (layer, name, value) => {
          painted.set(`${layer}/${name}`, value);
          if (name.endsWith("opacity")) paints.push(`${layer}=${value as number}`);
        },
      },
      { clock: () => now, setInterval: (callback) => (ticks.push(callback), ticks.length), clearInterval: () => ticks.splice(0) },
    );
    return { display, paints, writes, ticks, advance: (ms: number) => (now += ms) };
  }

  it("draws two cells for stations 0.5° apart across a cell border, strongest level kept, weak first", () => {
    const cells = reactionCells([
      { id: "event-1:detected:0", level: "detected", samples: [sample("A", 139.8), sample("B", 140.3)] },
      { id: "event-2:weak:0", level: "weak", samples: [sample("C", 140.6)] },
    ]);
    expect(cells.map((c) => [c.west, c.south, c.level, c.eventIds.join(",")])).toEqual([
      [139, 35, "detected", "event-1:detected:0"],
      [140, 35, "detected", "event-1:detected:0,event-2:weak:0"],
    ]);
  });

  it("blinks every 500 ms while events exist, drops covered stations and clears 5 s after the last event", () => {
    const page = setup();
    const events = [{ id: "event-1:strong:0", level: "strong" as const, samples: [sample("A", 139.8, 35.5, 5), sample("B", 140.3, 35.5, 1.6)] }];
    page.display.update(events, new Set(), [-0.2, 1.5, 4.5], true);
    expect(page.ticks).toHaveLength(1);
    page.paints.length = 0;
    page.ticks[0]!();
    page.ticks[0]!();
    expect(page.paints).toEqual(["station-reaction-fill=0", "station-reaction-outline=0", "station-reaction-fill=0.08", "station-reaction-outline=0.94"]);
    const [shown] = page.display.update(events, new Set(["A"]), [-0.2, 1.5, 4.5], true);
    expect([shown!.level, shown!.samples.map((s) => s.id)]).toEqual(["detected", ["B"]]);
    expect(page.display.update(events, new Set(["A", "B"]), [-0.2, 1.5, 4.5], true)).toEqual([]);
    expect(page.ticks).toHaveLength(0);
    page.display.update(events, new Set(), [-0.2, 1.5, 4.5], true);
    page.advance(4_999);
    expect(page.display.update([], new Set(), [-0.2, 1.5, 4.5], true)).toHaveLength(1);
    page.advance(1);
    expect(page.display.update([], new Set(), [-0.2, 1.5, 4.5], true)).toEqual([]);
    // Rounds without reactions leave the shown layers as they are.
    page.paints.length = 0;
    for (let round = 0; round < 3; round += 1) page.display.update([], new Set(), [-0.2, 1.5, 4.5], true);
    expect(page.paints).toEqual([]);
  });
});

describe("reaction sounds", () => {
  function setup(sound = { enabled: true, volume: 0.5 }) {
    let now = NOW;
    const played: string[] = [];
    const volumes: number[] = [];
    const log: string[] = [];
    const elements: { paused: boolean }[] = [];
    const sounds = createReactionSounds({
      sound: () => sound,
      now: () => now,
      reveal: () => log.push("reveal"),
      notifyNewReaction: () => log.push("notice"),
      audioSupported: () => true,
      createAudio: (url) => {
        const element = { volume: 1, currentTime: 0, preload: "", paused: true, play: async () => { played.push(url); volumes.push(element.volume); element.paused = false; }, pause: () => (element.paused = true) };
        elements.push(element);
        return element as never;
      },
    });
    return { sounds, played, volumes, log, elements, advance: (ms: number) => (now += ms) };
  }
  const events = (ids: string[]): ReactionEvent[] => ids.map((id) => ({ id, level: "weak", samples: [] }));

  it("plays the band cue at 0.82 × the volume, not over a louder one, and reveals and notes new events", () => {
    const page = setup();
    page.sounds.update({ cue: "shindo2", reveal: true, fired: ["shindo2"] }, events(["event-1:strong:0"]), true);
    page.sounds.update({ cue: "shindo0", reveal: false, fired: ["shindo0"] }, events(["event-1:strong:0"]), true);
    expect(page.played).toHaveLength(1);
    expect(page.volumes).toEqual([0.82 * 0.5]);
    expect(page.log).toEqual(["notice", "reveal"]);
    page.sounds.update({ cue: null, reveal: false, fired: [] }, events(["event-1:strong:0", "event-2:weak:0"]), false);
    expect(page.log).toEqual(["notice", "reveal", "notice"]);
  });

  it("plays a rise pulse instead of a quieter band cue, a top-class pulse even over an equal one, and stops a covered station's pulse", () => {
    const pulse = (audioLevel: number, topGrade: boolean, id: string) => ({ audioLevel, topGrade, pulses: [{ sample: { id } }] }) as never;
    const page = setup();
    const quiet = { cue: null, reveal: false, fired: [] };
    const shown = events(["event-1:detected:0"]);
    // Pulse level 2 (priority 5) beats shindo1 (priority 4).
    page.sounds.update({ cue: "shindo1", reveal: false, fired: ["shindo1"] }, shown, true, pulse(2, false, "s1"));
    // shindo2 (priority 10) beats pulse level 4 (priority 9).
    page.advance(3_000);
    page.sounds.update({ cue: "shindo2", reveal: false, fired: ["shindo2"] }, shown, true, pulse(4, false, "s2"));
    // Level 6 (priority 13) plays over it; a second one at once does not, unless it is of the top class.
    page.sounds.update(quiet, shown, true, pulse(6, false, "s7"));
    page.sounds.update(quiet, shown, true, pulse(6, false, "s8"));
    page.sounds.update(quiet, shown, true, pulse(6, true, "s9"));
    expect(page.played.map((url) => /(Z\d|Shindo\d)/.exec(url)?.[1])).toEqual(["Z2", "Shindo2", "Z6", "Z6"]);
    const z6 = page.elements[page.elements.length - 1]!;
    page.sounds.suppressStations(new Set(["s7"]));
    expect(z6.paused).toBe(false);
    page.sounds.suppressStations(new Set(["s9"]));
    expect(z6.paused).toBe(true);
  });

  it("stays silent with sound effects off or at volume 0", () => {
    for (const sound of [{ enabled: false, volume: 1 }, { enabled: true, volume: 0 }]) {
      const page = setup(sound);
      page.sounds.update({ cue: "shindo2", reveal: false, fired: ["shindo2"] }, events(["event-1:strong:0"]), true);
      expect(page.played).toEqual([]);
    }
  });
});
