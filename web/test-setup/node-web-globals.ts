// Web APIs of the browser that the test DOM does not provide. Each test file
// runs in a context of its own whose globals are the DOM's; Node has these.
import { BroadcastChannel as NodeBroadcastChannel } from "node:worker_threads";
import { CompressionStream, DecompressionStream } from "node:stream/web";

// Node's channels reach every thread of the process, and the test files run
// side by side in threads of one process: a file would hear the messages of
// another. In a browser a channel reaches only pages of one origin, so each
// file gets a namespace of its own, as if it were an origin.
const fileOrigin = crypto.randomUUID();

class FileScopedBroadcastChannel extends NodeBroadcastChannel {
  constructor(name: string) {
    super(`${fileOrigin}:${name}`);
    // The page sees the name it asked for.
    Object.defineProperty(this, "name", { value: String(name) });
  }
}

const globals = globalThis as Record<string, unknown>;
globals.BroadcastChannel = FileScopedBroadcastChannel;
const fromNode: Record<string, unknown> = { CompressionStream, DecompressionStream };
for (const [name, value] of Object.entries(fromNode)) globals[name] ??= value;
