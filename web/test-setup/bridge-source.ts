// Unit tests: the text of the shell's bridge script (src/shell/bridge.js), which
// the fake back end runs in the test's page (src/platform/testing/fake-backend.ts).

import { readFileSync } from "node:fs";
import { URL as NodeURL, fileURLToPath } from "node:url";

const path = fileURLToPath(new NodeURL("../../src/shell/bridge.js", import.meta.url));
(globalThis as { __QUORVEL_BRIDGE_SOURCE__?: string }).__QUORVEL_BRIDGE_SOURCE__ = readFileSync(path, "utf8");
