// The one message protocol between a page and its module workers (the station
// worker, the hypocentre worker, ...): typed request/reply calls plus events
// from the worker, over anything with `postMessage` and a message handler (a
// Worker, the worker's own global scope, or the fake pair in ./testing).
//
// Messages (plain objects, structured-cloned by the platform):
//   {kind: "request", id, method, payload}          page -> worker
//   {kind: "reply", id, ok: true, value}            worker -> page
//   {kind: "reply", id, ok: false, error: <text>}   worker -> page
//   {kind: "event", name, payload}                  worker -> page
//
// Contract:
// - `call` answers the handler's value or rejects with its error text (an
//   Error's message; "Unknown worker method: <name>" for a method the worker
//   does not serve). It rejects with "Worker call timed out" after `timeoutMs`
//   (default 30 s), "Worker call aborted" when its signal aborts, and "Worker
//   stopped" for every pending call when the client closes. At most 1,024
//   calls may be pending; one more is refused with "Too many worker calls".
// - Messages that are not of this protocol are ignored on both sides; a reply
//   to an unknown id (a call that timed out) is dropped.
// - Each side runs on its own thread's event loop; no locking.

import { createTimer } from "@/platform/timers";

type WorkerApi = Record<string, (payload: never) => unknown>;
type WorkerEvents = Record<string, unknown>;

export interface MessageEndpoint {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
  removeEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

type Request = { kind: "request"; id: number; method: string; payload: unknown };
type Reply = { kind: "reply"; id: number; ok: true; value: unknown } | { kind: "reply"; id: number; ok: false; error: string };
type EventMessage = { kind: "event"; name: string; payload: unknown };

const WORKER_CALL_TIMEOUT_MS = 30_000;
export const WORKER_PENDING_LIMIT = 1_024;
export const WORKER_TEXTS = Object.freeze({
  timedOut: "Worker call timed out",
  aborted: "Worker call aborted",
  stopped: "Worker stopped",
  tooMany: "Too many worker calls",
  unknownMethod: "Unknown worker method: ",
});

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

function readRequest(data: unknown): Request | null {
  if (!isRecord(data) || data.kind !== "request" || typeof data.id !== "number" || typeof data.method !== "string") return null;
  return data as Request;
}

function readReply(data: unknown): Reply | null {
  if (!isRecord(data) || data.kind !== "reply" || typeof data.id !== "number" || typeof data.ok !== "boolean") return null;
  return data as Reply;
}

function readEvent(data: unknown): EventMessage | null {
  if (!isRecord(data) || data.kind !== "event" || typeof data.name !== "string") return null;
  return data as EventMessage;
}

const errorText = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));

// ---------------------------------------------------------------- worker side

interface WorkerServer<Events extends WorkerEvents> {
  emit<Name extends keyof Events & string>(name: Name, payload: Events[Name]): void;
  stop(): void;
}

// Serves `handlers` on the worker's scope; answers the function set to emit events.
export function serveWorker<Api extends WorkerApi, Events extends WorkerEvents = WorkerEvents>(
  scope: MessageEndpoint,
  handlers: Api,
): WorkerServer<Events> {
  const listener = (event: { data: unknown }) => {
    const request = readRequest(event.data);
    if (!request) return;
    const handler = Object.prototype.hasOwnProperty.call(handlers, request.method) ? handlers[request.method] : undefined;
    const reply = (message: Reply) => scope.postMessage(message);
    if (!handler) {
      reply({ kind: "reply", id: request.id, ok: false, error: WORKER_TEXTS.unknownMethod + request.method });
      return;
    }
    Promise.resolve()
      .then(() => handler(request.payload as never))
      .then(
        (value) => reply({ kind: "reply", id: request.id, ok: true, value }),
        (reason: unknown) => reply({ kind: "reply", id: request.id, ok: false, error: errorText(reason) }),
      );
  };
  scope.addEventListener("message", listener);
  return {
    emit: (name, payload) => scope.postMessage({ kind: "event", name, payload } satisfies EventMessage),
    stop: () => scope.removeEventListener("message", listener),
  };
}

// ---------------------------------------------------------------- page side

interface CallOptions {
  signal?: AbortSignal;
  timeoutMs?: number;
}

interface WorkerClient<Api extends WorkerApi, Events extends WorkerEvents> {
  call<Method extends keyof Api & string>(
    method: Method,
    payload: Parameters<Api[Method]>[0],
    options?: CallOptions,
  ): Promise<Awaited<ReturnType<Api[Method]>>>;
  on<Name extends keyof Events & string>(name: Name, listener: (payload: Events[Name]) => void): () => void;
  readonly pending: number;
  // Rejects every pending call and stops listening; `terminate` (a Worker's) is called when given.
  close(): void;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: Error): void;
  cleanup(): void;
}

export function createWorkerClient<Api extends WorkerApi, Events extends WorkerEvents = WorkerEvents>(
  worker: MessageEndpoint & { terminate?: () => void },
): WorkerClient<Api, Events> {
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let nextId = 1;
  let closed = false;

  const settle = (id: number) => {
    const entry = pending.get(id);
    if (!entry) return null;
    pending.delete(id);
    entry.cleanup();
    return entry;
  };

  const onMessage = (event: { data: unknown }) => {
    const reply = readReply(event.data);
    if (reply) {
      const entry = settle(reply.id);
      if (!entry) return;
      if (reply.ok) entry.resolve(reply.value);
      else entry.reject(new Error(typeof reply.error === "string" ? reply.error : String(reply.error)));
      return;
    }
    const message = readEvent(event.data);
    if (!message) return;
    for (const listener of listeners.get(message.name) ?? []) {
      try {
        listener(message.payload);
      } catch (error) {
        console.error("Worker event listener failed", error);
      }
    }
  };
  worker.addEventListener("message", onMessage);

  return {
    get pending() {
      return pending.size;
    },
    call(method, payload, options = {}) {
      if (closed) return Promise.reject(new Error(WORKER_TEXTS.stopped));
      if (pending.size >= WORKER_PENDING_LIMIT) return Promise.reject(new Error(WORKER_TEXTS.tooMany));
      if (options.signal?.aborted) return Promise.reject(new Error(WORKER_TEXTS.aborted));
      const id = nextId++;
      return new Promise((resolve, reject) => {
        const timer = createTimer();
        timer.start(options.timeoutMs ?? WORKER_CALL_TIMEOUT_MS, () => settle(id)?.reject(new Error(WORKER_TEXTS.timedOut)));
        const onAbort = () => settle(id)?.reject(new Error(WORKER_TEXTS.aborted));
        options.signal?.addEventListener("abort", onAbort, { once: true });
        pending.set(id, {
          resolve: resolve as (value: unknown) => void,
          reject,
          cleanup: () => {
            timer.cancel();
            options.signal?.removeEventListener("abort", onAbort);
          },
        });
        worker.postMessage({ kind: "request", id, method, payload } satisfies Request);
      });
    },
    on(name, listener) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(listener as (payload: unknown) => void);
      return () => set!.delete(listener as (payload: unknown) => void);
    },
    close() {
      if (closed) return;
      closed = true;
      worker.removeEventListener("message", onMessage);
      for (const id of [...pending.keys()]) settle(id)?.reject(new Error(WORKER_TEXTS.stopped));
      listeners.clear();
      worker.terminate?.();
    },
  };
}
