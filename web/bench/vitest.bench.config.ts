import { defineConfig } from "vitest/config";

// Benchmarks of the front end in Debian's Chromium. They report figures and
// goals; they never fail on a time.
export default defineConfig({
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 180_000,
  },
});
