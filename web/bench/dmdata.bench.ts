// The DMDATA benchmark: builds the bench page with Vite, serves it on
// 127.0.0.1 under a content-security policy, runs it in Debian's Chromium and
// prints what a grid and a telegram cost. Numbers, not assertions.
//   npm run bench
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchBrowser, type Browser } from "../browser-tests/browser";
import { startPageServer, type PageServer } from "../browser-tests/page-server";
import type { DmdataBenchResult } from "./dmdata-page";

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
      rollupOptions: { input: { dmdata: join(benchDir, "dmdata.html") } },
    },
  });
  server = await startPageServer(POLICY, outDir);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

it("a 1,000,000-cell grid decoded and drawn, and a 30 KB VXSE53 read", async () => {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${server.origin}/dmdata.html`);
  const output = page.locator("#result[data-state]");
  await output.waitFor({ timeout: 600_000 });
  expect(await output.getAttribute("data-state"), (await output.textContent()) ?? "").toBe("done");
  expect(errors).toEqual([]);
  const result = JSON.parse((await output.textContent())!) as DmdataBenchResult;
  const ms = (value: number) => `${value.toFixed(2)} ms`;
  console.log(
    [
      "DMDATA telegrams (Chromium, medians)",
      `  IXAC41, ${result.gridCells.toLocaleString("en-US")} cells, ${result.gridFileBytes.toLocaleString("en-US")} B:`,
      `    Base64 + typed-array copy: ${ms(result.gridBaselineMs)}`,
      `    Base64 + decode:           ${ms(result.gridDecodeMs)}`,
      `    draw (960 px):             ${ms(result.gridDrawMs)}`,
      `    decode and draw / baseline: ${result.gridRatio.toFixed(1)}`,
      `  VXSE53, ${result.xmlBytes.toLocaleString("en-US")} B:`,
      `    DOMParser alone:           ${ms(result.parseMs)}`,
      `    read into its report:      ${ms(result.readMs)}`,
      `    ratio:                     ${result.readRatio.toFixed(2)}`,
    ].join("\n"),
  );
  await page.close();
}, 900_000);
