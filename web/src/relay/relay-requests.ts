import { errorMessage, newRequestId, replyFailure, type RelayMessage } from "./relay-protocol";
import { createTimer, type Timer } from "@/platform/timers";

// The requesting side of a relay: each request gets a fresh id and waits for
// the reply with that id. Several may be outstanding; replies may arrive in any
// order. A request with no reply within `timeoutMs` fails with `timeoutText`;
// `failAll` fails every outstanding one at once (the other side went away).
interface RelayRequester {
  request(build: (id: string) => RelayMessage): Promise<unknown>;
  // True when the reply belonged to an outstanding request.
  settle(reply: RelayMessage): boolean;
  failAll(text: string): void;
  readonly pending: number;
}

export function createRelayRequester(post: (message: RelayMessage) => void, timeoutMs: number, timeoutText: string): RelayRequester {
  const waiting = new Map<string, { resolve(value: unknown): void; reject(error: Error): void; timer: Timer }>();

  function finish(id: string) {
    const entry = waiting.get(id);
    if (!entry) return null;
    entry.timer.cancel();
    waiting.delete(id);
    return entry;
  }

  return {
    request(build) {
      const id = newRequestId();
      return new Promise<unknown>((resolve, reject) => {
        const timer = createTimer();
        timer.start(timeoutMs, () => finish(id)?.reject(new Error(timeoutText)));
        waiting.set(id, { resolve, reject, timer });
        try {
          post(build(id));
        } catch (reason) {
          finish(id)?.reject(new Error(errorMessage(reason)));
        }
      });
    },
    settle(reply) {
      if (reply.type !== "reply" || reply.id === undefined) return false;
      const entry = finish(reply.id);
      if (!entry) return false;
      if (typeof reply.error === "string") entry.reject(replyFailure({ ...reply, error: reply.error }));
      else entry.resolve(reply.value ?? null);
      return true;
    },
    failAll(text) {
      for (const id of [...waiting.keys()]) finish(id)?.reject(new Error(text));
    },
    get pending() {
      return waiting.size;
    },
  };
}
