import { defineConfig } from "vitest/config";

// The contract check: the command table against the real back end, through
// quorvel-ipc-host (named in QUORVEL_IPC_HOST, else the build folder's).
export default defineConfig({
  test: {
    include: ["contract-tests/**/*.test.ts"],
    environment: "node",
    testTimeout: 540_000,
    // A worker's end is waited for up to two minutes: on a loaded machine one
    // took longer than the default ten seconds to stop, and the run failed
    // with every test passed ("Failed to terminate worker").
    teardownTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
