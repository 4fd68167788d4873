import { defineConfig } from "vitest/config";

// The browser tests: the built pages in Debian's Chromium (run `npm run build` first).
export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    globalSetup: ["browser-tests/global-setup.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
