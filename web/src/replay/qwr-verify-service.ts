// The replay package verifier's protocol and the worker's side of it.
//
// The page posts `QwrVerifyJob`s one at a time per worker; the worker answers
// each with a `QwrVerifyAnswer` of the same id:
// - "ok": the entry's bytes were read, decoded to exactly `size` bytes and
//   have the declared SHA-256;
// - "bad": they were not (short or long stream, broken stream, unreadable
//   bytes, wrong digest): the entry is invalid;
// - "unavailable": this worker cannot verify (no inflater or no digest
//   here); the page verifies the entry itself.
import { sha256 } from "@noble/hashes/sha2.js";
import { hexOf, inflatedStream, takeExactly, type QwrEntry } from "./qwr-package";

export interface QwrVerifyJob {
  readonly id: number;
  // The entry's stored bytes, read by the page (and handed over, not
  // copied); or, without them, the package blob and the offset of the
  // entry's stored bytes in it, for the worker to read.
  readonly stored?: ArrayBuffer | null;
  readonly blob?: Blob;
  readonly start?: number;
  readonly entry: Pick<QwrEntry, "size" | "storedSize" | "encoding" | "sha256">;
}

export type QwrVerifyOutcome = "ok" | "bad" | "unavailable";

export interface QwrVerifyAnswer {
  readonly id: number;
  readonly outcome: QwrVerifyOutcome;
}

interface QwrVerifyEndpoint {
  postMessage(message: QwrVerifyAnswer): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

function canVerify(): boolean {
  return typeof DecompressionStream === "function";
}

// The SHA-256 of `stored` inflated, hashed chunk by chunk as it inflates (the
// decoded entry is never held whole); null when it inflates to more or fewer
// than `size` bytes or is broken. Hashed here rather than by
// `crypto.subtle.digest`: the browser runs every page's and worker's digests
// on one thread of its own, so workers hashing with it wait for each other.
async function inflatedDigest(stored: Uint8Array<ArrayBuffer>, size: number): Promise<string | null> {
  const inflated = inflatedStream(stored);
  if (!inflated) return null;
  const hash = sha256.create();
  const whole = await takeExactly(inflated, size, (chunk) => hash.update(chunk));
  return whole ? hexOf(hash.digest()) : null;
}

async function verifyJob(job: QwrVerifyJob): Promise<QwrVerifyOutcome> {
  if (!canVerify()) return "unavailable";
  const { blob, start, entry } = job;
  let stored: Uint8Array<ArrayBuffer>;
  try {
    if (job.stored instanceof ArrayBuffer) stored = new Uint8Array(job.stored);
    else if (blob instanceof Blob && typeof start === "number") stored = new Uint8Array(await blob.slice(start, start + entry.storedSize).arrayBuffer());
    else return "bad";
  } catch {
    return "bad";
  }
  if (stored.byteLength !== entry.storedSize) return "bad";
  if (entry.encoding !== "gzip") {
    return stored.byteLength === entry.size && hexOf(sha256(stored)) === entry.sha256 ? "ok" : "bad";
  }
  return (await inflatedDigest(stored, entry.size)) === entry.sha256 ? "ok" : "bad";
}

function isJob(data: unknown): data is QwrVerifyJob {
  if (typeof data !== "object" || data === null) return false;
  const job = data as Partial<QwrVerifyJob>;
  const readable = job.stored instanceof ArrayBuffer || (job.blob instanceof Blob && typeof job.start === "number");
  return typeof job.id === "number" && readable && typeof job.entry === "object" && job.entry !== null;
}

export function serveQwrVerifier(endpoint: QwrVerifyEndpoint): void {
  endpoint.addEventListener("message", (event) => {
    const job = event.data;
    if (!isJob(job)) return;
    verifyJob(job).then(
      (outcome) => endpoint.postMessage({ id: job.id, outcome }),
      () => endpoint.postMessage({ id: job.id, outcome: "unavailable" }),
    );
  });
}
