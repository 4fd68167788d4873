// The worker protocol between a page and a real module worker in Chromium,
// under the production content-security policy, and the station worker
// answering the map's frames there.
import { rmSync } from "node:fs";
import { afterAll, beforeAll, expect, it } from "vitest";
import { collectViolations, launchBrowser, openPage, type Browser } from "./browser";
import { copyHarnessPage } from "./harness/copy";
import { startPageServer, type PageServer } from "./page-server";

let harnessDir: string;
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  harnessDir = await copyHarnessPage("worker-harness");
  server = await startPageServer(undefined, harnessDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (harnessDir) rmSync(harnessDir, { recursive: true, force: true });
});

it("a real module worker answers calls, passes its error text and sends events", async () => {
  const watch = await openPage(browser, server.origin);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  const outcome = await watch.page.evaluate(async () => {
    type Probe = {
      client: { call(method: string, payload: unknown): Promise<unknown> };
      events: number[];
    };
    const { client, events } = (globalThis as unknown as { __worker: Probe }).__worker;
    const sum = await client.call("sum", { values: [1, 2, 3.5] });
    const failure = await client.call("fail", { text: "台站帧无效" }).then(
      () => null,
      (error: Error) => error.message,
    );
    const counted = await client.call("count", { upTo: 3 });
    return { sum, failure, counted, events: [...events] };
  });
  expect(outcome).toEqual({ sum: 6.5, failure: "台站帧无效", counted: 3, events: [1, 2, 3] });
  expect(await collectViolations(watch)).toEqual([]);
  await watch.page.close();
});

it("the station worker answers every frame itself, in order, and quarantines the broken station", async () => {
  const watch = await openPage(browser, server.origin);
  await watch.page.goto(`${server.origin}/index.html`);
  await watch.page.waitForSelector("body[data-ready=true]", { state: "attached" });
  const outcome = await watch.page.evaluate(async () => {
    type Harness = {
      runFrames(count: number): Promise<{ late: boolean; quarantined: string[]; events: number }[]>;
      state(): { failed: boolean; usingWorker: boolean; pending: number };
    };
    const harness = (globalThis as unknown as { __stationWorker: Harness }).__stationWorker;
    const results = await harness.runFrames(41);
    return { results, state: harness.state() };
  });
  expect(outcome.state).toEqual({ failed: false, usingWorker: true, pending: 0 });
  expect(outcome.results.every((result) => result.late)).toBe(true);
  expect(outcome.results.findIndex((result) => result.quarantined.includes("intensity-station-0"))).toBe(40);
  expect(await collectViolations(watch)).toEqual([]);
  await watch.page.close();
});
