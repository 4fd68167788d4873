// A map harness page (browser-tests/<folder>/index.html) served on 127.0.0.1
// beside the local fixture map, with a browser: what every map test file starts from.

import { rmSync } from "node:fs";
import { launchBrowser, type Browser } from "../browser";
import { copyHarnessPage } from "../harness/copy";
import { startPageServer, type PageServer } from "../page-server";
import { createMapFixture, type MapFixture } from "./fixture";

export interface MapHarness {
  fixture: MapFixture;
  server: PageServer;
  browser: Browser;
  close(): Promise<void>;
}

export async function startMapHarness(folder: string): Promise<MapHarness> {
  const harnessDir = await copyHarnessPage(folder);
  const fixture = createMapFixture();
  const server = await startPageServer(undefined, harnessDir, fixture.handle);
  const browser = await launchBrowser();
  return {
    fixture,
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
      rmSync(harnessDir, { recursive: true, force: true });
    },
  };
}
