import { afterEach, describe, expect, it } from "vitest";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import { HISTORY_REPLAY_UNAVAILABLE_TEXT, registerHistoryReplayStarter, startHistoryReplay, type HistoryReplayRequest } from "./history-replay-handover";

const event = { id: "cenc:1", reports: [] } as unknown as CatalogueEvent;
const request = (): HistoryReplayRequest => ({ event, frames: null, signal: new AbortController().signal });
let unregister: (() => void) | null = null;
afterEach(() => unregister?.());

describe("the history replay hand-over", () => {
  it("fails with its text while no player is installed", async () => {
    await expect(startHistoryReplay(request())).rejects.toThrow(HISTORY_REPLAY_UNAVAILABLE_TEXT);
  });

  it("hands the request to the installed player and passes on its failure", async () => {
    const seen: HistoryReplayRequest[] = [];
    unregister = registerHistoryReplayStarter(async (given) => {
      seen.push(given);
      if (given.frames) throw new Error("回放读取失败");
    });
    const first = request();
    await startHistoryReplay(first);
    expect(seen).toEqual([first]);
    await expect(startHistoryReplay({ ...first, frames: [] })).rejects.toThrow("回放读取失败");
  });

  it("lets only the current player unregister itself", async () => {
    const calls: string[] = [];
    const stopOld = registerHistoryReplayStarter(async () => void calls.push("old"));
    unregister = registerHistoryReplayStarter(async () => void calls.push("new"));
    stopOld();
    await startHistoryReplay(request());
    expect(calls).toEqual(["new"]);
  });
});
