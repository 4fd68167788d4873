import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./browser-tests/budget";
import { CostSequencer } from "./browser-tests/cost-sequencer";

// The browser tests: the built pages in Debian's Chromium (run `npm run build` first).
export default defineConfig({
  // Fixtures the tests build in Node import the page modules by the pages' own alias.
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  test: {
    include: ["browser-tests/**/*.test.ts"],
    globalSetup: ["browser-tests/global-setup.ts"],
    setupFiles: ["browser-tests/file-cost.ts"],
    environment: "node",
    // Each file drives its own Chromium, which keeps about two cores busy: one
    // file runs per two cores (CTest names the count, cmake/FrontEnd.cmake),
    // and each worker takes the next file as it frees up.
    fileParallelism: true,
    // Costliest files first, so that none starts late and runs on alone.
    sequence: { sequencer: CostSequencer },
    maxWorkers: browserWorkers(),
    minWorkers: 1,
    testTimeout: TEST_BUDGET_MS,
    // A worker's end is waited for up to two minutes: on a loaded machine one
    // took longer than the default ten seconds to stop, and the run failed
    // with every test passed ("Failed to terminate worker").
    teardownTimeout: 120_000,
    hookTimeout: TEST_BUDGET_MS,
    // A poll written without its own options waits as long as any other wait on
    // the page: the default second is missed on a loaded machine.
    expect: { poll: { timeout: EVENT_BUDGET_MS } },
  },
});

// One worker per two cores and at least two, or as many as QUORVEL_BROWSER_WORKERS says.
function browserWorkers(): number {
  const named = Number.parseInt(process.env.QUORVEL_BROWSER_WORKERS ?? "", 10);
  if (named > 0) return named;
  return Math.max(2, Math.floor(availableParallelism() / 2));
}
