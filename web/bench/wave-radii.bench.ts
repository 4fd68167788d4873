// The wave-radii benchmark: builds the bench page with Vite, serves it on
// 127.0.0.1 under a content-security policy, runs it in Debian's Chromium and
// prints what a map frame costs. Numbers, not assertions.
//   npm run bench
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchBrowser, type Browser } from "../browser-tests/browser";
import { startPageServer, type PageServer } from "../browser-tests/page-server";
import type { WaveRadiiBenchResult } from "./wave-radii-page";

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
      rollupOptions: { input: { "wave-radii": join(benchDir, "wave-radii.html") } },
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

it("wave radii of five events per frame against a plain travel-time lookup", async () => {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${server.origin}/wave-radii.html`);
  const output = page.locator("#result[data-state]");
  await output.waitFor({ timeout: 600_000 });
  expect(await output.getAttribute("data-state"), await output.textContent() ?? "").toBe("done");
  expect(errors).toEqual([]);
  const result = JSON.parse((await output.textContent())!) as WaveRadiiBenchResult;
  const us = (value: number) => `${value.toFixed(2)} µs`;
  console.log(
    [
      "wave radii, 5 Japanese events per frame (Chromium)",
      `  table chunk:        ${result.tableChunks.map((chunk) => `${chunk.name} ${chunk.transferBytes} B`).join(", ") || "(inline)"}`,
      `  table load + parse: ${result.tableLoadMs.toFixed(1)} ms (once per page)`,
      `  travelTimeSeconds:  ${us(result.lookupFrameUs)} per frame (10 lookups)`,
      `  waveRadii, warm:    ${us(result.warmFrameUs)} per frame, ratio ${result.warmRatio.toFixed(2)}, ${(result.warmShareOfFrame * 100).toFixed(3)} % of a 16.7 ms frame`,
      `  waveRadii, cold:    ${us(result.coldFrameUs)} per frame, ratio ${result.coldRatio.toFixed(2)}`,
    ].join("\n"),
  );
  await page.close();
}, 900_000);
