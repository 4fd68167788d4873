import { availableParallelism } from "node:os";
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
    // Each file drives its own Chromium on its own ports and spends part of its
    // time waiting on the pages' timers: on a machine of six cores or more two
    // files run side by side in each of CTest's shards. On fewer cores the
    // shards themselves fill the cores, one file each: a page costs several
    // seconds of CPU to load, and a second file beside it only slows both.
    fileParallelism: true,
    // CTest's shards split the files by their recorded cost, costliest first.
    sequence: { sequencer: CostSequencer },
    maxWorkers: availableParallelism() >= 6 ? 2 : 1,
    minWorkers: 1,
    testTimeout: TEST_BUDGET_MS,
    hookTimeout: TEST_BUDGET_MS,
    // A poll written without its own options waits as long as any other wait on
    // the page: the default second is missed on a loaded machine.
    expect: { poll: { timeout: EVENT_BUDGET_MS } },
  },
});
