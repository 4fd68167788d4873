import { defineConfig } from "vitest/config";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./browser-tests/budget";

// The browser tests: the built pages in Debian's Chromium (run `npm run build` first).
export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    globalSetup: ["browser-tests/global-setup.ts"],
    environment: "node",
    // Each file drives its own Chromium on its own ports, and most of a file's time
    // is spent waiting on the pages' timers: two files run side by side.
    fileParallelism: true,
    maxWorkers: 2,
    minWorkers: 1,
    testTimeout: TEST_BUDGET_MS,
    hookTimeout: TEST_BUDGET_MS,
    // A poll written without its own options waits as long as any other wait on
    // the page: the default second is missed on a loaded machine.
    expect: { poll: { timeout: EVENT_BUDGET_MS } },
  },
});
