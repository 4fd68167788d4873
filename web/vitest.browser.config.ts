import { defineConfig } from "vitest/config";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./browser-tests/budget";
import { CostSequencer } from "./browser-tests/cost-sequencer";

// The browser tests: the built pages in Debian's Chromium (run `npm run build` first).
export default defineConfig({
  test: {
    include: ["browser-tests/**/*.test.ts"],
    globalSetup: ["browser-tests/global-setup.ts"],
    setupFiles: ["browser-tests/file-cost.ts"],
    environment: "node",
    // Each file drives its own Chromium, which keeps about two cores busy: a
    // shard runs one file at a time, and CTest runs as many shards at once as
    // the cores hold (cmake/FrontEnd.cmake).
    fileParallelism: true,
    // CTest's shards split the files by their recorded cost, costliest first.
    sequence: { sequencer: CostSequencer },
    maxWorkers: 1,
    minWorkers: 1,
    testTimeout: TEST_BUDGET_MS,
    hookTimeout: TEST_BUDGET_MS,
    // A poll written without its own options waits as long as any other wait on
    // the page: the default second is missed on a loaded machine.
    expect: { poll: { timeout: EVENT_BUDGET_MS } },
  },
});
