// The set-up the harness-page suites share: the file's own copy of its harness
// page served on its own port, one Chromium for the file, and every page a test
// opened closed after it, so a failed test's timers stop loading the machine.

import { rmSync } from "node:fs";
import { afterAll, afterEach, beforeAll } from "vitest";
import { launchBrowser, openPage, type Browser, type PageWatch } from "../browser";
import { BUILD_BUDGET_MS } from "../budget";
import { startPageServer, type ExtraHandler, type PageServer } from "../page-server";
import { copyHarnessPage } from "./copy";

export interface HarnessOpenOptions {
  size?: { width: number; height: number };
  // Runs on the new page before it loads the harness (a fake back end, a fake clock).
  before?: (watch: PageWatch) => Promise<unknown>;
  // Another browser than the file's own (a test whose fake clock must not reach other pages).
  on?: Browser;
  // Every frame the browser draws (see `openPage`).
  everyFrame?: boolean;
}

export interface HarnessSuite {
  readonly server: PageServer;
  readonly browser: Browser;
  // Opens the harness page and waits until it says it is ready.
  open(options?: HarnessOpenOptions): Promise<PageWatch>;
}

// Closes what a harness suite started, whichever parts of it did start.
export async function closeHarness(parts: { browser?: Browser; server?: PageServer; harnessDir?: string }): Promise<void> {
  await parts.browser?.close();
  await parts.server?.close();
  if (parts.harnessDir) rmSync(parts.harnessDir, { recursive: true, force: true });
}

// Registers the file's hooks; `routes` answers the requests the harness files do not.
export function useHarnessSuite(name: string, routes?: () => ExtraHandler): HarnessSuite {
  let harnessDir: string | undefined;
  let server: PageServer | undefined;
  let browser: Browser | undefined;
  const opened: PageWatch[] = [];

  beforeAll(async () => {
    harnessDir = await copyHarnessPage(name);
    server = await startPageServer(undefined, harnessDir, routes?.());
    browser = await launchBrowser();
  }, BUILD_BUDGET_MS);

  afterAll(() => closeHarness({ browser, server, harnessDir }));

  afterEach(async () => {
    for (const watch of opened.splice(0)) await watch.page.close().catch(() => undefined);
  });

  const started = <T>(value: T | undefined): T => {
    if (value === undefined) throw new Error(`the ${name} suite has not started`);
    return value;
  };

  return {
    get server() {
      return started(server);
    },
    get browser() {
      return started(browser);
    },
    async open(options = {}) {
      const origin = started(server).origin;
      const watch = await openPage(options.on ?? started(browser), origin, {}, { everyFrame: options.everyFrame });
      opened.push(watch);
      if (options.size) await watch.page.setViewportSize(options.size);
      await options.before?.(watch);
      await watch.page.goto(`${origin}/index.html`);
      await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
      return watch;
    },
  };
}
