import { defineConfig } from "vitest/config";

// Benchmarks in Debian's Chromium (web/bench/). They print numbers; nothing is timed against a limit.
export default defineConfig({
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 300_000,
  },
});
