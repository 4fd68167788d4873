// A `vi.waitFor` written without its own time-out waits as long as a test may
// take, not Vitest's default second: the unit suite runs beside the browser and
// real-window suites, and on a loaded two-core machine a store or a chunk load
// can take longer than a second. The wait still ends as soon as its check holds.
import { vi } from "vitest";

const WAIT_BUDGET_MS = 20_000;
const waitFor = vi.waitFor.bind(vi);

vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: Parameters<typeof waitFor>[1]) => {
  const given = typeof options === "number" ? { timeout: options } : (options ?? {});
  return waitFor(callback, { ...given, timeout: given.timeout ?? WAIT_BUDGET_MS });
}) as typeof vi.waitFor;
