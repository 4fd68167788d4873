// @vitest-environment node
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { REPLAY_BUFFER_DATABASE_PREFIX } from "@/platform/storage-inventory";
import { bufferReplay, deleteOrphanBuffers, warningMayFollow, type ReplayBuffer } from "./qwr-buffer";
import type { ReplayFrame } from "./qwr-replay";

const T0 = Date.UTC(2026, 0, 1);

// Exclusive locks with "ifAvailable", as the pages' lock manager grants them.
class TestLocks {
  readonly held = new Set<string>();
  async request(name: string, options: { ifAvailable?: boolean }, callback: (lock: { name: string } | null) => Promise<unknown> | unknown): Promise<unknown> {
    if (this.held.has(name)) {
      if (options.ifAvailable) return callback(null);
      throw new Error(`test locks do not queue: ${name}`);
    }
    this.held.add(name);
    try {
      return await callback({ name });
    } finally {
      this.held.delete(name);
    }
  }
}

const station = (id: string, at: number, value: number, coordinates: [number, number] = [139, 35]): ReplayFrame => ({
  kind: "stations",
  at,
  features: [{ type: "Feature", id, geometry: { type: "Point", coordinates }, properties: { id, hazard: "station", pgaGal: value } }],
});

const warning = (revision: number, at: number, extra: Record<string, unknown> = {}): ReplayFrame => ({
  kind: "warning",
  at,
  warning: { source: { id: "src" }, rawSourceLabel: "L", sourceEventId: "e1", revision, messageType: "update", ...extra },
});

async function databaseNames(): Promise<string[]> {
  return (await indexedDB.databases()).map((info) => info.name!).filter((name) => name.startsWith(REPLAY_BUFFER_DATABASE_PREFIX));
}

let buffers: ReplayBuffer[] = [];
const keep = (buffer: ReplayBuffer) => (buffers.push(buffer), buffer);

beforeEach(() => {
  buffers = [];
});
afterEach(async () => {
  for (const buffer of buffers) await buffer.dispose();
  vi.unstubAllGlobals();
});

// One station frame per second for `seconds` seconds, batched through the sink.
const perSecond = (seconds: number) => async (sink: (frames: ReplayFrame[]) => Promise<void> | void) => {
  for (let s = 0; s < seconds; s += 10) {
    await sink(Array.from({ length: Math.min(10, seconds - s) }, (_, i) => station("a", T0 + (s + i) * 1_000, s + i)));
  }
  return [];
};

describe("the replay buffer", () => {
  it("reads a window before the first checkpoint from the beginning", async () => {
    const buffer = keep(await bufferReplay(perSecond(100)));
    expect(buffer.frameCount).toBe(100);
    const early = await buffer.readWindow(T0 + 5_000);
    expect(early.end).toBe(T0 + 35_000);
    expect(early.frames.map((f) => f.at - T0)).toEqual(Array.from({ length: 36 }, (_, i) => i * 1_000));
  });

  it("starts a later window at its checkpoint: each station's latest feature, then the frames after it", async () => {
    const buffer = keep(await bufferReplay(perSecond(100)));
    const late = await buffer.readWindow(T0 + 65_000);
    // Checkpoints at 30 s and 60 s (the time moved on 30 s after the previous).
    const [checkpointFrame, ...after] = late.frames;
    expect(checkpointFrame!.at).toBe(T0 + 60_000);
    expect(checkpointFrame!.kind === "stations" && checkpointFrame!.features[0]!.properties.pgaGal).toBe(60);
    expect(after.map((f) => (f.at - T0) / 1_000)).toEqual(Array.from({ length: 35 }, (_, i) => 61 + i).filter((s) => s < 100));
    const end = await buffer.readWindow(T0 + 200_000);
    expect(end.frames.map((f) => f.at - T0)).toEqual([99_000]);
  });

  it("keeps in a checkpoint only the warnings that may follow the one before", async () => {
    const frames = [warning(3, T0), warning(2, T0 + 1_000), warning(4, T0 + 2_000, { messageType: "cancel" }), warning(5, T0 + 3_000), station("a", T0 + 40_000, 1), station("a", T0 + 41_000, 2)];
    const buffer = keep(await bufferReplay(async () => frames));
    const window = await buffer.readWindow(T0 + 40_500);
    const warnings = window.frames.filter((f) => f.kind === "warning");
    expect(warnings.map((f) => f.kind === "warning" && f.warning.revision)).toEqual([4]);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, boolean]>([
    ["a lower revision", { revision: 3 }, { revision: 2 }, false],
    ["a normal message after a cancellation", { revision: 1, messageType: "cancel" }, { revision: 2, messageType: "update" }, false],
    ["a non-final message after a final one", { revision: 1, isFinal: true }, { revision: 2 }, false],
    ["a final message after a final one", { revision: 1, isFinal: true }, { revision: 2, isFinal: true }, true],
    ["a later revision", { revision: 1 }, { revision: 2 }, true],
  ])("orders warnings: %s", (_name, previous, next, follows) => {
    expect(warningMayFollow(previous, next)).toBe(follows);
  });

  it("notes the first station of the earliest station frame as the focus", async () => {
    const buffer = keep(await bufferReplay(async (sink) => {
      await sink([station("b", T0 + 5_000, 1, [140, 36])]);
      return { frames: [station("c", T0 + 1_000, 1, [141, 37])], catalogue: [{ at: T0, events: [] }] };
    }));
    expect(buffer.focusCoordinates).toEqual([141, 37]);
    expect(buffer.catalogue).toEqual([{ at: T0, events: [] }]);
  });

  it("disposes once, deleting its database; a failed or aborted load leaves nothing", async () => {
    const buffer = await bufferReplay(perSecond(3), undefined, { uuid: "disposed" });
    expect(await databaseNames()).toContain(`${REPLAY_BUFFER_DATABASE_PREFIX}disposed`);
    const first = buffer.dispose();
    expect(buffer.dispose()).toBe(first);
    await first;
    expect(await databaseNames()).toEqual([]);

    await expect(bufferReplay(async () => Promise.reject(new Error("decoder broke")), undefined, { uuid: "failed" })).rejects.toThrow("decoder broke");
    const aborter = new AbortController();
    const aborted = bufferReplay(
      async (sink) => {
        await sink([station("a", T0, 1)]);
        aborter.abort();
        await sink([station("a", T0 + 1_000, 1)]);
        return [];
      },
      aborter.signal,
      { uuid: "aborted" },
    );
    await expect(aborted).rejects.toThrow();
    expect(await databaseNames()).toEqual([]);
  });

  it("deletes a closed page's buffer on the next replay, never a live page's", async () => {
    const locks = new TestLocks();
    vi.stubGlobal("navigator", { locks });
    const live = keep(await bufferReplay(perSecond(2), undefined, { uuid: "live" }));
    // A buffer left by a page that closed: its database is there, its lock is free.
    await new Promise<void>((resolve) => {
      const request = indexedDB.open(`${REPLAY_BUFFER_DATABASE_PREFIX}closed`, 1);
      request.onsuccess = () => (request.result.close(), resolve());
    });
    expect(locks.held).toContain(live.name);
    const deleted = await deleteOrphanBuffers(null);
    expect(deleted).toEqual([`${REPLAY_BUFFER_DATABASE_PREFIX}closed`]);
    expect(await databaseNames()).toEqual([live.name]);
    await live.dispose();
    expect(locks.held.size).toBe(0);
  });
});
