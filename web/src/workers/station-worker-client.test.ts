import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStationEngines, type StationEngines } from "@/seismic/detection/station-engines";
import type { MotionEngine } from "@/seismic/detection/motion-engine";
import type { MotionFrame, QualityFrame, StationFrame, StationRequest, StationResult } from "@/seismic/detection/station-frames";
import { StationWorkerClient, type StationWorkerPort } from "./station-worker-client";

type Listener = (event: Event) => void;

// A worker that answers only when told to, and records what it was sent.
class FakeStationWorker implements StationWorkerPort {
  posted: StationRequest[] = [];
  terminated = false;
  throwOnPost = false;
  private listeners = new Map<string, Set<Listener>>();
  postMessage(message: StationRequest): void {
    if (this.throwOnPost) throw new DOMException("could not be cloned", "DataCloneError");
    this.posted.push(structuredClone(message));
  }
  terminate(): void {
    this.terminated = true;
  }
  addEventListener(type: string, listener: Listener): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: Listener): void {
    this.listeners.get(type)?.delete(listener);
  }
  // Sends a reply even after termination: the client must ignore those itself.
  answer(id: number, result?: StationResult): void {
    const event = new MessageEvent("message", { data: structuredClone(result ? { id, result } : { id }) });
    for (const listener of this.listeners.get("message") ?? []) listener(event);
  }
  // The worker's own "module loaded" message.
  ready(): void {
    const event = new MessageEvent("message", { data: { ready: true } });
    for (const listener of this.listeners.get("message") ?? []) listener(event);
  }
  raise(type: "error" | "messageerror"): Event {
    const event = new Event(type, { cancelable: true });
    for (const listener of this.listeners.get(type) ?? []) listener(event);
    return event;
  }
}

// The motion engine of these tests: it reports, per frame, how many motion steps it has run.
function countingEngines(covered: string[] = []): StationEngines {
  let steps = 0;
  const motion: MotionEngine = {
    step: () => {
      steps += 1;
      return [{ id: `event-${steps}:weak:0`, level: "weak", samples: [] }];
    },
    quarantinedStations: () => new Set(),
    coveredStations: () => new Set(covered),
    removeStation: () => {},
    reset: () => {},
  };
  return createStationEngines(motion);
}

const motionFrame = (observedAt: number): MotionFrame => ({
  kind: "motion",
  enabled: true,
  samples: [],
  observedAt,
  smart: false,
  warnings: [],
  qualitySamples: [],
  thresholds: [-0.2, 1.5, 4.5],
});

const eventIds = (result: StationResult) => result.events.map((event) => event.id).join(",");

let workers: FakeStationWorker[];
let client: StationWorkerClient;
let delivered: string[];
const deliverAs = (label: string) => (result: StationResult) => delivered.push(`${label}:${eventIds(result)}`);

beforeEach(() => {
  vi.useFakeTimers();
  workers = [];
  delivered = [];
  client = new StationWorkerClient({
    createWorker: () => {
      const worker = new FakeStationWorker();
      workers.push(worker);
      return worker;
    },
    createEngines: () => countingEngines(),
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the station worker client", () => {
  it("creates the worker lazily and delivers the worker's answers, not inline ones", () => {
    expect(workers).toHaveLength(0);
    client.run(motionFrame(1_000), true, deliverAs("a"));
    expect(workers).toHaveLength(1);
    expect(delivered).toEqual([]);
    workers[0]!.answer(1, { events: [{ id: "event-9:strong:0", level: "strong", samples: [] }], quarantined: new Set(["x"]), covered: new Set() });
    expect(delivered).toEqual(["a:event-9:strong:0"]);
    expect(client.failed).toBe(false);
    expect(client.usingWorker).toBe(true);
  });

  it("hands a silent worker's frames to the page at 3 s, in order, and never posts again", () => {
    for (let i = 1; i <= 3; i += 1) client.run(motionFrame(i * 1_000), true, deliverAs(`f${i}`));
    workers[0]!.ready();
    vi.advanceTimersByTime(2_999);
    expect(delivered).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(delivered).toEqual(["f1:event-1:weak:0", "f2:event-2:weak:0", "f3:event-3:weak:0"]);
    expect(client.failed).toBe(true);
    expect(workers[0]!.terminated).toBe(true);
    client.run(motionFrame(4_000), true, deliverAs("f4"));
    expect(delivered.at(-1)).toBe("f4:event-4:weak:0");
    expect(workers).toHaveLength(1);
    expect(workers[0]!.posted.map((request) => request.id)).toEqual([1, 2, 3]);
  });

  it("gives a worker still loading its module 15 s; its 3 s start when it says it is ready", () => {
    client.run(motionFrame(1_000), true, deliverAs("f1"));
    vi.advanceTimersByTime(14_999);
    expect(client.failed).toBe(false);
    workers[0]!.ready();
    vi.advanceTimersByTime(2_999);
    expect(client.failed).toBe(false);
    vi.advanceTimersByTime(1);
    expect(client.failed).toBe(true);
    expect(delivered).toEqual(["f1:event-1:weak:0"]);

    const other = new StationWorkerClient({ createWorker: () => new FakeStationWorker(), createEngines: () => countingEngines() });
    other.run(motionFrame(1_000), true, () => {});
    vi.advanceTimersByTime(14_999);
    expect(other.failed).toBe(false);
    vi.advanceTimersByTime(1);
    expect(other.failed).toBe(true);
  });

  it("re-arms the time-out on every accepted reply", () => {
    client.run(motionFrame(1_000), true, deliverAs("f1"));
    client.run(motionFrame(2_000), true, deliverAs("f2"));
    vi.advanceTimersByTime(2_500);
    workers[0]!.answer(1, { events: [], quarantined: new Set(), covered: new Set() });
    vi.advanceTimersByTime(2_999);
    expect(client.failed).toBe(false);
    vi.advanceTimersByTime(1);
    expect(client.failed).toBe(true);
    expect(delivered).toEqual(["f1:", "f2:event-1:weak:0"]);
  });

  it("falls back right after the 33rd unanswered frame, delivering all 33 in order", () => {
    for (let i = 1; i <= 32; i += 1) client.run(motionFrame(i), true, deliverAs(`f${i}`));
    expect(delivered).toEqual([]);
    client.run(motionFrame(33), true, deliverAs("f33"));
    expect(delivered).toEqual(Array.from({ length: 33 }, (_, i) => `f${i + 1}:event-${i + 1}:weak:0`));
    expect(workers[0]!.posted).toHaveLength(32);
    client.run(motionFrame(34), true, deliverAs("f34"));
    expect(workers[0]!.posted).toHaveLength(32);
    expect(workers).toHaveLength(1);
  });

  const failures: Array<[string, (worker: FakeStationWorker) => Event | null, boolean]> = [
    ["a throwing post", (worker) => ((worker.throwOnPost = true), null), false],
    ["an error event", (worker) => worker.raise("error"), true],
    ["an unreadable message", (worker) => worker.raise("messageerror"), false],
  ];
  it.each(failures)("falls back on %s", (_name, fail, errorDefaultPrevented) => {
    client.run(motionFrame(1_000), true, deliverAs("f1"));
    const worker = workers[0]!;
    const event = fail(worker);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    if (worker.throwOnPost) client.run(motionFrame(2_000), true, deliverAs("f2"));
    warn.mockRestore();
    expect(client.failed).toBe(true);
    expect(worker.terminated).toBe(true);
    expect(delivered[0]).toBe("f1:event-1:weak:0");
    if (errorDefaultPrevented) expect(event?.defaultPrevented).toBe(true);
    worker.answer(1, { events: [{ id: "late", level: "weak", samples: [] }], quarantined: new Set(), covered: new Set() });
    expect(delivered.some((entry) => entry.includes("late"))).toBe(false);
  });

  it("ignores a reply from a worker that was reset away, and one for an unknown id", () => {
    client.run(motionFrame(1_000), true, deliverAs("f1"));
    const first = workers[0]!;
    first.answer(7, { events: [{ id: "unknown", level: "weak", samples: [] }], quarantined: new Set(), covered: new Set() });
    client.reset();
    first.answer(1, { events: [{ id: "stale", level: "weak", samples: [] }], quarantined: new Set(), covered: new Set() });
    expect(delivered).toEqual([]);
    expect(first.terminated).toBe(true);
    vi.advanceTimersByTime(10_000);
    expect(delivered).toEqual([]);
    expect(client.failed).toBe(false);
  });

  it("keeps the failed mark across a reset", () => {
    client.run(motionFrame(1_000), true, deliverAs("f1"));
    workers[0]!.ready();
    vi.advanceTimersByTime(3_000);
    client.reset();
    client.run(motionFrame(2_000), true, deliverAs("f2"));
    expect(workers).toHaveLength(1);
    expect(delivered).toEqual(["f1:event-1:weak:0", "f2:event-1:weak:0"]);
  });

  it("runs inline with a fresh engine pair when asked not to use the worker", () => {
    client.run(motionFrame(1_000), true, deliverAs("live"));
    client.run(motionFrame(2_000), false, deliverAs("simulated"));
    expect(workers[0]!.terminated).toBe(true);
    expect(delivered).toEqual(["simulated:event-1:weak:0"]);
    vi.advanceTimersByTime(10_000);
    expect(client.failed).toBe(false);
    client.run(motionFrame(3_000), true, deliverAs("live again"));
    expect(workers).toHaveLength(2);
  });

  it("runs inline at once when no worker can be made, and never delivers for a remove frame", () => {
    const broken = new StationWorkerClient({
      createWorker: () => {
        throw new Error("no workers here");
      },
      createEngines: () => countingEngines(),
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    broken.run(motionFrame(1_000), true, deliverAs("f1"));
    broken.run({ kind: "remove", id: "intensity-station-A" }, true, deliverAs("removed"));
    warn.mockRestore();
    expect(broken.failed).toBe(true);
    expect(delivered).toEqual(["f1:event-1:weak:0"]);

    client.run({ kind: "remove", id: "intensity-station-A" }, true, deliverAs("removed"));
    workers[0]!.answer(1);
    expect(delivered).toEqual(["f1:event-1:weak:0"]);
    expect(client.pendingCount).toBe(0);
  });

  it("answers a quality frame with no events and the last motion step's covered stations", () => {
    const inline = new StationWorkerClient({ createWorker: () => new FakeStationWorker(), createEngines: () => countingEngines(["snet-1"]) });
    const results: StationResult[] = [];
    const quality: QualityFrame = { kind: "quality", observedAt: 2_000, smart: true, qualitySamples: [] };
    const frames: StationFrame[] = [motionFrame(1_000), quality];
    for (const frame of frames) inline.run(frame, false, (result) => results.push(result));
    expect(results.map((result) => [result.events.length, [...result.covered]])).toEqual([
      [1, ["snet-1"]],
      [0, ["snet-1"]],
    ]);
  });
});
