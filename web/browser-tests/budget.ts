// One budget for every wait in the browser tests on something a page or a fake
// does (a selector, a request, a sound's metadata): what such a wait may take on
// a loaded two-core machine, far beyond what it takes there. Waits are on the
// event itself; the budget only bounds one that never comes. A test or hook
// holds at most a few such waits, so its own budget is a multiple of it. A test
// on an animated map page has taken ten times its quiet-machine time with every
// suite running side by side, and such a test makes dozens of page calls, each
// waiting for a software-rendered frame: five waits' worth leaves it room.
export const EVENT_BUDGET_MS = 90_000;
export const TEST_BUDGET_MS = 5 * EVENT_BUDGET_MS;
// A hook that sets up a page harness before its tests: a safety net sized for
// a Vite build of the page, which alone has taken over three minutes on a
// loaded two-core machine.
export const BUILD_BUDGET_MS = 2 * TEST_BUDGET_MS;
