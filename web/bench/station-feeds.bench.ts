// The station feeds benchmark: builds the bench page with Vite, serves it and a
// NIED monitor GIF on 127.0.0.1, runs it in Debian's Chromium and prints what
// validating a global snapshot and sampling a NIED image cost against the
// browser's own parse and decode. Numbers, not assertions.
//   npm run bench
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchBrowser, type Browser } from "../browser-tests/browser";
import { startPageServer, type PageServer } from "../browser-tests/page-server";
import { niedImage } from "../browser-tests/station-fixtures/station-fixture";
import type { StationFeedsBenchResult } from "./station-feeds-page";

const benchDir = fileURLToPath(new URL(".", import.meta.url));
const srcDir = fileURLToPath(new URL("../src", import.meta.url));
const POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

let outDir = "";
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "quorvel-bench-"));
  await build({
    root: benchDir,
    configFile: false,
    logLevel: "warn",
    resolve: { alias: { "@": srcDir } },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      assetsInlineLimit: 0,
      rollupOptions: { input: { "station-feeds": join(benchDir, "station-feeds.html") } },
    },
  });
  const gif = niedImage(2);
  server = await startPageServer(POLICY, outDir, (_request, response, path) => {
    if (path !== "/nied.gif") return false;
    response.writeHead(200, { "Content-Type": "image/gif" }).end(gif);
    return true;
  });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

it("global snapshot validation and NIED image sampling against the browser's parse and decode", async () => {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${server.origin}/station-feeds.html`);
  const output = page.locator("#result[data-state]");
  await output.waitFor({ timeout: 600_000 });
  expect(await output.getAttribute("data-state"), (await output.textContent()) ?? "").toBe("done");
  expect(errors).toEqual([]);
  const result = JSON.parse((await output.textContent())!) as StationFeedsBenchResult;
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  console.log(
    [
      "station feeds (Chromium)",
      `  16,000-station snapshot, JSON.parse alone:       ${ms(result.parseMs)}`,
      `  parse + validate + incremental features:         ${ms(result.validateAndDiffMs)}, ratio ${result.snapshotRatio.toFixed(2)} (${result.changedPerUpdate} changed)`,
      `  352×400 NIED GIF, createImageBitmap alone:       ${ms(result.bitmapMs)}`,
      `  decode to pixels + sample ${result.sampledStations} stations:         ${ms(result.decodeAndSampleMs)}, ratio ${result.imageRatio.toFixed(2)}`,
    ].join("\n"),
  );
  await page.close();
}, 900_000);
