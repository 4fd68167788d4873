// Web APIs of the browser that the test DOM does not provide. Each test file
// runs in a context of its own whose globals are the DOM's; Node has these.
import { BroadcastChannel } from "node:worker_threads";
import { CompressionStream, DecompressionStream } from "node:stream/web";

const globals = globalThis as Record<string, unknown>;
const fromNode: Record<string, unknown> = { BroadcastChannel, CompressionStream, DecompressionStream };
for (const [name, value] of Object.entries(fromNode)) globals[name] ??= value;
