// The page's side of the hypocentre worker: starts it and answers its
// location requests with the back end's estimator. What the page sends and
// how it turns replies into reports belongs to the self-sensing runtime.
import { computeSrevHyp } from "@/platform/native";
import type { NativeHypEstimate, NativeHypInput } from "@/platform/contracts";
import type { HypComputeAnswer, HypFrameError, HypFrameResult, HypWorkerMessage } from "./hypocentre-worker-service";
import type { MessageEndpoint } from "./worker-protocol";

export type HypWorkerReply = HypFrameResult | HypFrameError;
export type Estimator = (input: NativeHypInput) => Promise<NativeHypEstimate | null>;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

// Answers every "hyp-compute" on `endpoint` with `estimate` and hands every
// other message (frame results and errors) to `onReply`. Returns the detach.
export function answerHypocentreWorker(endpoint: MessageEndpoint, onReply: (reply: HypWorkerReply) => void, estimate: Estimator = computeSrevHyp): () => void {
  const listener = (event: { data: unknown }) => {
    const data = event.data;
    if (!isRecord(data)) return;
    if (data.type === "hyp-compute") {
      const id = data.id as number;
      estimate(data.input as NativeHypInput).then(
        (result) => endpoint.postMessage({ type: "hyp-compute-result", id, result } satisfies HypComputeAnswer),
        (reason: unknown) =>
          endpoint.postMessage({ type: "hyp-compute-result", id, error: reason instanceof Error ? reason.message : String(reason) } satisfies HypComputeAnswer),
      );
      return;
    }
    onReply(data as unknown as HypWorkerReply);
  };
  endpoint.addEventListener("message", listener);
  return () => endpoint.removeEventListener("message", listener);
}

export interface HypocentreWorkerHandle {
  send(message: HypWorkerMessage): void;
  stop(): void;
}

// Starts the module worker (asset "worker"); `onError` hears the worker's
// own failure (an exception that escaped it, or a script that did not load).
export function startHypocentreWorker(
  onReply: (reply: HypWorkerReply) => void,
  estimate: Estimator = computeSrevHyp,
  onError?: (message: string) => void,
): HypocentreWorkerHandle {
  const worker = new Worker(new URL("./worker.ts", import.meta.url), { type: "module" });
  const endpoint = worker as unknown as MessageEndpoint;
  const detach = answerHypocentreWorker(endpoint, onReply, estimate);
  const failed = (event: ErrorEvent | Event) => onError?.(event instanceof ErrorEvent ? event.message : "");
  worker.addEventListener("error", failed);
  return {
    send: (message) => worker.postMessage(message),
    stop: () => {
      detach();
      worker.removeEventListener("error", failed);
      worker.terminate();
    },
  };
}
