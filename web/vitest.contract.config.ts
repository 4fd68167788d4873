import { defineConfig } from "vitest/config";

// The contract check: the command table against the real back end, through
// quorvel-ipc-host (named in QUORVEL_IPC_HOST, else the build folder's).
export default defineConfig({
  test: {
    include: ["contract-tests/**/*.test.ts"],
    environment: "node",
    testTimeout: 540_000,
    hookTimeout: 60_000,
  },
});
