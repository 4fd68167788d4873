// Shared set-up of the Chromium benchmarks: builds one bench page with Vite,
// serves it on 127.0.0.1 under a content-security policy, and reads the JSON
// result the page publishes in "#result" (see bench-result.ts).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { expect } from "vitest";
import { launchBrowser, type Browser } from "../browser-tests/browser";
import { startPageServer, type ExtraHandler, type PageServer } from "../browser-tests/page-server";

const benchDir = fileURLToPath(new URL(".", import.meta.url));
const srcDir = fileURLToPath(new URL("../src", import.meta.url));
export const BENCH_POLICY = "default-src 'none'; script-src 'self'; connect-src 'self'";

export interface BenchPage {
  run<T>(): Promise<T>;
  close(): Promise<void>;
}

export async function startBenchPage(name: string, options: { policy?: string; extra?: ExtraHandler } = {}): Promise<BenchPage> {
  const outDir = mkdtempSync(join(tmpdir(), "quorvel-bench-"));
  let server: PageServer | undefined;
  let browser: Browser | undefined;
  const close = async () => {
    await browser?.close();
    await server?.close();
    rmSync(outDir, { recursive: true, force: true });
  };
  try {
    await build({
      root: benchDir,
      configFile: false,
      logLevel: "warn",
      resolve: { alias: { "@": srcDir } },
      build: { outDir, emptyOutDir: true, target: "es2022", assetsInlineLimit: 0, rollupOptions: { input: { [name]: join(benchDir, `${name}.html`) } } },
    });
    server = await startPageServer(options.policy ?? BENCH_POLICY, outDir, options.extra);
    browser = await launchBrowser();
  } catch (error) {
    await close();
    throw error;
  }
  const origin = server.origin;
  const context = browser.context;
  return {
    async run<T>(): Promise<T> {
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.goto(`${origin}/${name}.html`);
      const output = page.locator("#result[data-state]");
      await output.waitFor({ timeout: 600_000 });
      expect(await output.getAttribute("data-state"), (await output.textContent()) ?? "").toBe("done");
      expect(errors).toEqual([]);
      const result = JSON.parse((await output.textContent())!) as T;
      await page.close();
      return result;
    },
    close,
  };
}
