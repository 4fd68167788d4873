import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Benchmarks in Debian's Chromium (web/bench/). They print numbers; nothing is timed against a limit.
export default defineConfig({
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    // The map benchmarks serve the browser suite's harness pages.
    globalSetup: ["browser-tests/global-setup.ts"],
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 300_000,
  },
});
