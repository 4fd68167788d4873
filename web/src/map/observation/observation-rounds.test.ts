import { describe, expect, it } from "vitest";
import type { StationFeature } from "../station-lists";
import type { StationFrame, StationRequest, StationResult } from "@/seismic/detection/station-frames";
import { StationWorkerClient, type StationWorkerPort } from "@/workers/station-worker-client";
import { createDetectionRound, frameSample, type DetectionClient, type DetectionResult } from "./detection-round";
import { stationSamples, type StationSample } from "./station-samples";

const NOW = Date.parse("2026-12-15T03:00:00Z");

function station(id: string, network: string, updatedAt: number, extra: Record<string, unknown> = {}): StationFeature {
  return { type: "Feature", id, geometry: { type: "Point", coordinates: [139.7, 35.7] }, properties: { id, stationNetwork: network, title: id, surfaceIntensity: "1.20", updatedAt: new Date(updatedAt).toISOString(), ...extra } };
}

describe("station samples for a round", () => {
  it.each([
    ["a TREM station 29 s old", station("T1", "TREM", NOW - 29_000), true],
    ["a TREM station 31 s old", station("T1", "TREM", NOW - 31_000), false],
    ["a TREM station 3 s ahead", station("T1", "TREM", NOW + 3_000), false],
    ["an S-net station", station("S1", "S_net", NOW), false],
    ["an unverified time", station("G1", "GLOBAL_SEISMIC", NOW, { measurementTimeVerified: false }), false],
    ["no intensity", station("T1", "TREM", NOW, { surfaceIntensity: "---" }), false],
    ["the underground value when the surface has none", station("K1", "kiK_net", NOW, { surfaceIntensity: "---", undergroundIntensity: "0.80" }), true],
  ])("%s: taken %s", (_name, feature, taken) => {
    expect(stationSamples([feature], { now: NOW }).length).toBe(taken ? 1 : 0);
  });

  it("dates NIED stations by the layer's frame time and leaves out hidden and quarantined stations", () => {
    const features = [station("K1", "k_NET", NOW - 60_000), station("K2", "k_NET", NOW), station("P1", "PALERT", NOW)];
    const samples = stationSamples(features, { now: NOW, niedFrameAt: NOW - 1_000, hidden: new Set(["K2"]), quarantined: new Set(["P1"]) });
    expect(samples.map((s) => [s.id, s.observedAt - NOW, s.intensity])).toEqual([["K1", -1_000, 1.2]]);
  });
});

describe("the detection round", () => {
  function setup() {
    let now = NOW;
    const timers: { at: number; run: () => void }[] = [];
    const frames: StationFrame[] = [];
    const pending: ((result: StationResult) => void)[] = [];
    let resets = 0;
    const client: DetectionClient = { run: (frame, _worker, deliver) => (frames.push(frame), pending.push(deliver)), reset: () => (resets += 1) };
    const results: DetectionResult[] = [];
    const round = createDetectionRound({
      client, now: () => now, onResult: (result) => results.push(result),
      frame: () => ({ enabled: true, samples: [], smart: true, warnings: [], qualitySamples: [], thresholds: [-0.2, 1.5, 4.5] }),
      setTimeout: (run, ms) => (timers.push({ at: now + ms, run }), timers.length),
      clearTimeout: () => timers.splice(0),
    });
    const advance = (ms: number) => {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers.splice(0, timers.length, ...timers.filter((t) => t.at > now));
      for (const timer of due) timer.run();
    };
    const result = (n: number): StationResult => ({ events: [{ id: `event-${n}:weak:0`, level: "weak", samples: [] }], quarantined: new Set(), covered: new Set() });
    return { round, frames, pending, results, advance, result, resets: () => resets };
  }

  it("runs at most once a second, a second after new data", () => {
    const page = setup();
    page.round.runNow();
    page.round.runNow();
    expect(page.frames.map((f) => [f.kind, f.kind === "remove" ? NaN : f.observedAt - NOW])).toEqual([["motion", 0]]);
    page.advance(999);
    expect(page.frames).toHaveLength(1);
    page.advance(1);
    expect(page.frames.map((f) => (f.kind === "remove" ? NaN : f.observedAt - NOW))).toEqual([0, 1000]);
    page.round.schedule();
    page.advance(1000);
    expect(page.round.round).toBe(3);
  });

  it("drops the result of a round started before a reset", () => {
    const page = setup();
    page.round.runNow();
    page.round.reset();
    page.pending[0]!(page.result(1));
    page.advance(1000);
    page.round.runNow();
    page.pending[1]!(page.result(2));
    expect(page.results.map((r) => r.events[0]!.id)).toEqual(["event-2:weak:0"]);
    expect(page.resets()).toBe(1);
  });
});

describe("stations inside a warning's P front", () => {
  it("covers stations within the P radius plus 70 km only", async () => {
    const { stationsInsideFronts } = await import("./covered-stations");
    const { waveRadii } = await import("../../seismic/eew-intensity-estimate");
    const event = { id: "e", latitude: 35, longitude: 140, depthKm: 10, magnitude: 6, originAt: new Date(NOW - 10_000).toISOString() };
    const reachKm = waveRadii(event, NOW).pRadiusKm + 70;
    const degrees = (km: number) => km / 111.195;
    const stations = [
      { id: "in", longitude: 140, latitude: 35 + degrees(reachKm - 2) },
      { id: "out", longitude: 140, latitude: 35 + degrees(reachKm + 2) },
    ];
    expect([...stationsInsideFronts(stations, [event], NOW)]).toEqual(["in"]);
  });
});

describe("the detection round through the station worker client", () => {
  type Listener = (event: Event) => void;
  // A worker that records what it is sent and answers when the test says.
  class ScriptedWorker implements StationWorkerPort {
    posted: StationRequest[] = [];
    terminated = false;
    private listeners = new Set<Listener>();
    postMessage(message: StationRequest) {
      this.posted.push(structuredClone(message));
    }
    terminate() {
      this.terminated = true;
    }
    addEventListener(type: string, listener: Listener) {
      if (type === "message") this.listeners.add(listener);
    }
    removeEventListener(_type: string, listener: Listener) {
      this.listeners.delete(listener);
    }
    answer(id: number, result: StationResult) {
      const event = new MessageEvent("message", { data: structuredClone({ id, result }) });
      for (const listener of [...this.listeners]) listener(event);
    }
  }

  const sample: StationSample = {
    id: "K1", label: "K1 title", region: null, intensity: 2.4, continuousIntensity: null, observedAt: NOW - 1_000,
    longitude: 139.7, latitude: 35.7, network: "k_NET", pgaGal: 12.5, pgaAt: NOW - 1_500,
  };
  const warning = { latitude: 35, longitude: 140, depthKm: 10, magnitude: 6, originAt: "2026-12-15T02:59:50Z", isTest: false };

  function setup() {
    const workers: ScriptedWorker[] = [];
    const client = new StationWorkerClient({ createWorker: () => (workers.push(new ScriptedWorker()), workers.at(-1)!) });
    const results: DetectionResult[] = [];
    let now = NOW;
    const round = createDetectionRound({
      client, now: () => now, onResult: (result) => results.push(result),
      frame: () => ({ enabled: true, samples: [sample], smart: true, warnings: [warning], qualitySamples: [frameSample(sample)], thresholds: [-0.2, 1.5, 4.5] }),
      setTimeout: () => 0, clearTimeout: () => undefined,
    });
    return { client, workers, results, round, later: (ms: number) => (now += ms) };
  }

  it("posts the map's samples and warnings in the engines' terms", () => {
    const page = setup();
    page.round.runNow();
    expect(page.workers).toHaveLength(1);
    const frameSampleText = '{"id":"K1","longitude":139.7,"latitude":35.7,"intensity":2.4,"observedAt":' + (NOW - 1_000) + ',"label":"K1 title","network":"k_NET","pgaGal":12.5,"pgaObservedAt":' + (NOW - 1_500) + "}";
    expect(JSON.stringify(page.workers[0]!.posted)).toBe(
      '[{"id":1,"frame":{"kind":"motion","enabled":true,"samples":[' + frameSampleText + '],"observedAt":' + NOW +
        ',"smart":true,"warnings":[{"latitude":35,"longitude":140,"depthKm":10,"magnitude":6,"originAt":"2026-12-15T02:59:50Z","isTest":false}],"qualitySamples":[' + frameSampleText +
        '],"thresholds":[-0.2,1.5,4.5]}}]',
    );
  });

  it("hands the worker's reply to the map with the PGA time as the map names it", () => {
    const page = setup();
    page.round.runNow();
    expect(page.results).toEqual([]);
    const onset = { ...frameSample(sample), reactionOnsetAt: NOW - 1_000, reactionIntensity: 2.4 };
    page.workers[0]!.answer(1, { events: [{ id: "event-1:detected:0", level: "detected", samples: [onset] }], quarantined: new Set(["P9"]), covered: new Set(["K2"]) });
    expect(page.results.map((r) => JSON.stringify({ events: r.events, quarantined: [...r.quarantined], covered: [...r.covered] }))).toEqual([
      '{"events":[{"id":"event-1:detected:0","level":"detected","samples":[{"id":"K1","longitude":139.7,"latitude":35.7,"intensity":2.4,"observedAt":' + (NOW - 1_000) +
        ',"label":"K1 title","network":"k_NET","pgaGal":12.5,"reactionOnsetAt":' + (NOW - 1_000) + ',"reactionIntensity":2.4,"pgaAt":' + (NOW - 1_500) + '}]}],"quarantined":["P9"],"covered":["K2"]}',
    ]);
  });

  it("after a reset the old worker is gone and its late reply is dropped", () => {
    const page = setup();
    page.round.runNow();
    page.round.reset();
    expect(page.workers[0]!.terminated).toBe(true);
    page.workers[0]!.answer(1, { events: [{ id: "event-1:weak:0", level: "weak", samples: [] }], quarantined: new Set(), covered: new Set() });
    page.later(1_000);
    page.round.runNow();
    expect(page.workers).toHaveLength(2);
    page.workers[1]!.answer(page.workers[1]!.posted[0]!.id, { events: [{ id: "event-2:weak:0", level: "weak", samples: [] }], quarantined: new Set(), covered: new Set() });
    expect(page.results.map((r) => r.events.map((e) => e.id).join())).toEqual(["event-2:weak:0"]);
  });
});
