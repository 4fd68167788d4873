// A page and a worker in one Vitest thread: two message endpoints whose
// messages reach the other side as structured clones in a later task, as a
// real Worker's do, so that code written for a module worker (its handlers
// served with `serveWorker`) runs unchanged in tests.
import type { MessageEndpoint } from "../worker-protocol";

type Listener = (event: { data: unknown }) => void;

export interface FakeWorkerPair {
  // The page's end (what `new Worker(...)` would give), with `terminate`.
  worker: MessageEndpoint & { terminate(): void; readonly terminated: boolean };
  // The worker's own scope (what `self` is inside the worker).
  scope: MessageEndpoint;
  // Every message posted on either side, in order (as cloned).
  log: Array<{ from: "page" | "worker"; data: unknown }>;
}

export function createFakeWorkerPair(): FakeWorkerPair {
  const pageListeners = new Set<Listener>();
  const workerListeners = new Set<Listener>();
  const log: FakeWorkerPair["log"] = [];
  let terminated = false;
  const deliver = (listeners: Set<Listener>, data: unknown) =>
    setTimeout(() => {
      if (terminated) return;
      for (const listener of [...listeners]) listener({ data });
    }, 0);
  const endpoint = (own: Set<Listener>, other: Set<Listener>, from: "page" | "worker"): MessageEndpoint => ({
    postMessage(message) {
      if (terminated) return;
      const data = structuredClone(message);
      log.push({ from, data });
      deliver(other, data);
    },
    addEventListener: (_type, listener) => own.add(listener),
    removeEventListener: (_type, listener) => own.delete(listener),
  });
  const page = endpoint(pageListeners, workerListeners, "page");
  return {
    worker: {
      ...page,
      terminate: () => (terminated = true),
      get terminated() {
        return terminated;
      },
    },
    scope: endpoint(workerListeners, pageListeners, "worker"),
    log,
  };
}
