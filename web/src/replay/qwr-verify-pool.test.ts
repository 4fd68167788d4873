import { describe, expect, it, vi } from "vitest";
import { verifyQwrEntries } from "./qwr-import";
import { openQwrPackage, type QwrPackage } from "./qwr-package";
import { verifyInWorkers, type WorkerFactory } from "./qwr-verify-pool";
import { serveQwrVerifier, type QwrVerifyAnswer } from "./qwr-verify-service";
import { buildQwr, minimalV2, qwrFile, type BuilderEntry } from "./testing/qwr-builder";

type Listener = (event: { data: unknown }) => void;

interface FakeWorkers {
  factory: WorkerFactory;
  started: number;
  terminated: number;
  jobs: number;
  mostAtOnce: number;
}

// Workers in this thread: each serves the verifier on its own scope, and
// messages arrive in a later task as a real worker's do. `broken` workers
// answer nothing and report an error instead (a script that did not load);
// `answer` replaces what a worker answers.
function fakeWorkers(options: { broken?: boolean; answer?: (answer: QwrVerifyAnswer) => QwrVerifyAnswer } = {}): FakeWorkers {
  let busy = 0;
  const state: FakeWorkers = { factory: () => startFake(), started: 0, terminated: 0, jobs: 0, mostAtOnce: 0 };
  const startFake = (): Worker => {
    state.started += 1;
    const pageListeners = new Map<string, Set<Listener>>();
    const scopeListeners = new Set<Listener>();
    let ended = false;
    const later = (deliver: () => void) => setTimeout(() => ended || deliver(), 0);
    const toPage = (type: string, data: unknown) => later(() => pageListeners.get(type)?.forEach((listener) => listener({ data })));
    serveQwrVerifier({
      postMessage: (answer) => {
        busy -= 1;
        toPage("message", options.answer ? options.answer(answer) : answer);
      },
      addEventListener: (_type, listener) => scopeListeners.add(listener),
    });
    const worker = {
      postMessage(data: unknown) {
        if (ended) return;
        state.jobs += 1;
        if (options.broken) return toPage("error", null);
        busy += 1;
        state.mostAtOnce = Math.max(state.mostAtOnce, busy);
        later(() => scopeListeners.forEach((listener) => listener({ data })));
      },
      addEventListener(type: string, listener: Listener) {
        if (!pageListeners.has(type)) pageListeners.set(type, new Set());
        pageListeners.get(type)!.add(listener);
      },
      removeEventListener: (type: string, listener: Listener) => pageListeners.get(type)?.delete(listener),
      terminate() {
        if (!ended) state.terminated += 1;
        ended = true;
      },
    };
    return worker as unknown as Worker;
  };
  return state;
}

const text = (i: number) => JSON.stringify(Array.from({ length: 200 }, (_, j) => ({ station: `s${i}-${j}`, pga: (i * j) % 97 })));

// Nine gzip entries and the timeline; `edit` may break some of them.
async function packageOf(edit: (entries: BuilderEntry[]) => void = () => undefined): Promise<QwrPackage> {
  const entries: BuilderEntry[] = Array.from({ length: 9 }, (_, i) => ({ path: `stations/part-${i}.json`, data: text(i), encoding: "gzip" }));
  edit(entries);
  const bytes = await buildQwr(
    minimalV2({
      entries: [...entries, minimalV2().entries[1]!],
      contents: {
        stations: [{ id: "parts", format: "quorvel-stations/1", paths: entries.map((entry) => entry.path) }],
        timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
      },
    }),
  );
  return openQwrPackage(qwrFile(bytes));
}

const outcome = (work: Promise<unknown>) => work.then(() => "ok", (reason: Error) => reason.message);

describe("verifying entries in workers", () => {
  it("verifies every entry and reports progress in manifest order, as the page alone does", async () => {
    const pkg = await packageOf();
    const workers = fakeWorkers();
    const heard: string[] = [];
    const done = await verifyInWorkers(pkg, 3, async () => void heard.push(`${heard.length + 1}`), undefined, workers.factory);
    expect(done).toBe(10);
    expect(heard).toEqual(["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]);
    expect(workers).toMatchObject({ started: 3, terminated: 3, jobs: 10 });
    expect(workers.mostAtOnce).toBe(3);
  });

  const broken: [string, (entries: BuilderEntry[]) => void][] = [
    ["inflating beyond its size", (entries) => (entries[4]!.sizeOverride = text(4).length - 1)],
    ["inflating short of its size", (entries) => (entries[4]!.sizeOverride = text(4).length + 1)],
    ["with a wrong digest", (entries) => (entries[4]!.sha256Override = "0".repeat(64))],
    ["that is no gzip stream", (entries) => (entries[4]!.storedOverride = new TextEncoder().encode("not gzip at all"))],
    ["of zeros inflating a thousandfold", (entries) => Object.assign(entries[4]!, { data: new Uint8Array(4 * 1024 * 1024), sizeOverride: 1024 })],
  ];
  it.each(broken)("names the first entry %s, after the earlier ones were reported", async (_name, edit) => {
    const pkg = await packageOf((entries) => {
      edit(entries);
      entries[7]!.sha256Override = "1".repeat(64);
    });
    const workers = fakeWorkers();
    const heard: number[] = [];
    const pooled = await outcome(verifyInWorkers(pkg, 3, async () => void heard.push(heard.length + 1), undefined, workers.factory));
    expect(pooled).toBe(".qwr 资料校验失败：stations/part-4.json");
    expect(heard).toEqual([1, 2, 3, 4]);
    expect(workers.terminated).toBe(workers.started);
    // The page alone (here, where no Worker exists) reports the same.
    const progress: string[] = [];
    const alone = await outcome(verifyQwrEntries(pkg, (_done, _total, text) => progress.push(text), undefined, 3));
    expect(alone).toBe(".qwr 资料校验失败：stations/part-4.json");
    expect(progress).toEqual(["正在校验 1/10", "正在校验 2/10", "正在校验 3/10", "正在校验 4/10"]);
  });

  it("leaves the rest to the page when the workers cannot start or cannot verify", async () => {
    const pkg = await packageOf();
    const failing = await verifyInWorkers(pkg, 3, async () => undefined, undefined, fakeWorkers({ broken: true }).factory);
    expect(failing).toBe(0);
    const none = await verifyInWorkers(pkg, 3, async () => undefined, undefined, () => {
      throw new Error("no workers here");
    });
    expect(none).toBe(0);
    // A worker without an inflater stops the pool at its entry.
    let answered = 0;
    const unable = fakeWorkers({ answer: (answer) => (++answered >= 3 ? { ...answer, outcome: "unavailable" } : answer) });
    const partly = await verifyInWorkers(pkg, 1, async () => undefined, undefined, unable.factory);
    expect(partly).toBe(2);
    expect(unable.terminated).toBe(1);
  });

  it("ends at once with the abort's reason and ends its workers", async () => {
    const pkg = await packageOf();
    let answered = 0;
    const workers = fakeWorkers({ answer: (answer) => ((answered += 1), answer) });
    const controller = new AbortController();
    let heard = 0;
    const run = verifyInWorkers(pkg, 2, async () => {
      heard += 1;
      // By the third entry, the fourth's answer has arrived too: the abort
      // must still win over it.
      if (heard === 2) {
        await vi.waitFor(() => expect(answered).toBeGreaterThanOrEqual(4));
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      if (heard === 3) controller.abort(new Error("stopped by the user"));
    }, controller.signal, workers.factory);
    expect(await outcome(run)).toBe("stopped by the user");
    expect(heard).toBe(3);
    expect(workers.terminated).toBe(2);
    const already = await outcome(verifyInWorkers(pkg, 2, async () => undefined, controller.signal, workers.factory));
    expect(already).toBe("stopped by the user");
    expect(workers.started).toBe(2);
  });
});
