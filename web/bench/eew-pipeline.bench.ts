// The EEW pipeline benchmark: builds the bench page with Vite, serves it on
// 127.0.0.1 under a content-security policy, runs it in Debian's Chromium and
// prints what one `eew` envelope costs from the channel to the card (goal: at
// most 5 % of a 16.7 ms frame, 20 % with the card's DOM). Numbers, not assertions.
//   npm run bench
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchBrowser, type Browser } from "../browser-tests/browser";
import { startPageServer, type PageServer } from "../browser-tests/page-server";
import vue from "@vitejs/plugin-vue";
import type { EewPipelineBenchResult } from "./eew-pipeline-page";

const benchDir = fileURLToPath(new URL(".", import.meta.url));
const srcDir = fileURLToPath(new URL("../src", import.meta.url));
const POLICY = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src 'self'";

let outDir = "";
let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "quorvel-bench-"));
  await build({
    root: benchDir,
    configFile: false,
    plugins: [vue()],
    logLevel: "warn",
    resolve: { alias: { "@": srcDir } },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      assetsInlineLimit: 0,
      rollupOptions: { input: { "eew-pipeline": join(benchDir, "eew-pipeline.html") } },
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

it("an eew envelope from the channel to the card against JSON.parse of its text", async () => {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${server.origin}/eew-pipeline.html`);
  const output = page.locator("#result[data-state]");
  await output.waitFor({ timeout: 600_000 });
  expect(await output.getAttribute("data-state"), (await output.textContent()) ?? "").toBe("done");
  expect(errors).toEqual([]);
  const result = JSON.parse((await output.textContent())!) as EewPipelineBenchResult;
  const us = (value: number) => `${value.toFixed(2)} µs`;
  const share = (value: number) => `${(value * 100).toFixed(3)} % of a 16.7 ms frame`;
  console.log(
    [
      `EEW envelope in, card state out (Chromium, ${result.envelopes} envelopes)`,
      `  JSON.parse of the text: ${us(result.parseUs)} per envelope`,
      `  channel -> section -> card model -> cue: ${us(result.pipelineUs)}, ratio ${result.pipelineRatio.toFixed(2)}, ${share(result.pipelineShareOfFrame)} (goal 5 %)`,
      `  the same with the card's DOM patched:   ${us(result.domUs)}, ratio ${result.domRatio.toFixed(2)}, ${share(result.domShareOfFrame)} (goal 20 %)`,
      `  cues chosen: ${JSON.stringify(result.cues)}`,
    ].join("\n"),
  );
  await page.close();
}, 900_000);
