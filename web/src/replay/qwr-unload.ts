// Unloading an imported replay package.
//
// Contract: `unloadImportedReplay` checks the id, then runs every registered
// unload hook (a player clears its pending request for the id, stops the
// replay it runs from it), waits until the replay tracked for the id has
// released it, and finally removes the package from the library. Concurrent
// unloads of one id share one operation. A failed hook or removal rejects
// every caller with the removal text; the package then stays.

import { QWR_STORAGE_TEXTS, removeReplayPackage } from "./qwr-library";
import { QwrTextError, isQwrScenarioId } from "./qwr-package";


type QwrUnloadHook = (scenario: string) => void | Promise<void>;

const hooks = new Set<QwrUnloadHook>();
const tracked = new Map<string, Set<Promise<void>>>();
const running = new Map<string, Promise<void>>();

// A part that plays or queues replays registers how to let go of one; answers a function that takes it back.
export function registerQwrUnloadHook(hook: QwrUnloadHook): () => void {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

// Marks that a replay uses the package of `scenario`; the answer releases it (once).
export function trackQwrReplay(scenario: string): () => void {
  let release!: () => void;
  const done = new Promise<void>((resolve) => (release = resolve));
  let holders = tracked.get(scenario);
  if (!holders) tracked.set(scenario, (holders = new Set()));
  holders.add(done);
  return () => {
    release();
    const current = tracked.get(scenario);
    current?.delete(done);
    if (current?.size === 0) tracked.delete(scenario);
  };
}

async function unload(scenario: string): Promise<void> {
  for (const hook of [...hooks]) {
    try {
      await hook(scenario);
    } catch {
      throw new QwrTextError(QWR_STORAGE_TEXTS.removeFailed);
    }
  }
  await Promise.all([...(tracked.get(scenario) ?? [])]);
  await removeReplayPackage(scenario);
}

export function unloadImportedReplay(scenario: unknown): Promise<void> {
  if (!isQwrScenarioId(scenario)) return Promise.reject(new QwrTextError("replay.invalidId"));
  const existing = running.get(scenario);
  if (existing) return existing;
  const operation = unload(scenario).finally(() => running.delete(scenario));
  running.set(scenario, operation);
  return operation;
}

// The main window answers the settings window's "qwr-unload" requests; answers a function that stops.
export function installQwrUnloadRelay(register: (method: string, handler: (value: unknown) => unknown) => () => void): () => void {
  return register("qwr-unload", async (id) => {
    await unloadImportedReplay(id);
    return null;
  });
}
