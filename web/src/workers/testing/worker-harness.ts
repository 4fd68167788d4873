// A page for the browser tests only (never part of the program's build): a
// real module worker started the way the program's workers are, with its
// client on `globalThis.__worker`.
import { createWorkerClient } from "../worker-protocol";
import "./station-worker-harness";
import type { ProbeApi, ProbeEvents } from "./probe.worker";

const worker = new Worker(new URL("./probe.worker.ts", import.meta.url), { type: "module" });
const client = createWorkerClient<ProbeApi, ProbeEvents>(worker);
const events: number[] = [];
client.on("progress", (payload) => events.push(payload.done));
Object.assign(globalThis, { __worker: { client, events } });
document.body.dataset.ready = "true";
