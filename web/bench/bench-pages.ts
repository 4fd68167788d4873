// What the Chromium benchmarks share: their pages built with Vite into a
// temporary folder, served on 127.0.0.1 under a content-security policy, and
// run in Debian's Chromium until the page writes its result into
// `#result[data-state]` ("done" with JSON, or "failed" with the error).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import vue from "@vitejs/plugin-vue";
import { build } from "vite";
import { expect } from "vitest";
import { launchBrowser, type Browser } from "../browser-tests/browser";
import { startPageServer, type PageServer } from "../browser-tests/page-server";

const benchDir = fileURLToPath(new URL(".", import.meta.url));
const srcDir = fileURLToPath(new URL("../src", import.meta.url));

export interface BenchPages {
  // Opens `<name>.html` (with `query`, "?..." or empty) and answers the result it wrote.
  run<Result>(name: string, query?: string): Promise<Result>;
  close(): Promise<void>;
}

// `names`: the pages (bench/<name>.html); `withVue` adds the Vue plugin.
export async function startBenchPages(names: string[], policy: string, withVue = false): Promise<BenchPages> {
  const outDir = mkdtempSync(join(tmpdir(), "quorvel-bench-"));
  await build({
    root: benchDir,
    configFile: false,
    plugins: withVue ? [vue()] : [],
    logLevel: "warn",
    resolve: { alias: { "@": srcDir } },
    // As the program's build: module workers may split off chunks (the travel-time tables).
    worker: { format: "es" },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      assetsInlineLimit: 0,
      rollupOptions: { input: Object.fromEntries(names.map((name) => [name, join(benchDir, `${name}.html`)])) },
    },
  });
  const server: PageServer = await startPageServer(policy, outDir);
  const browser: Browser = await launchBrowser();
  return {
    async run<Result>(name: string, query = ""): Promise<Result> {
      const page = await browser.context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.goto(`${server.origin}/${name}.html${query}`);
      const output = page.locator("#result[data-state]");
      await output.waitFor({ timeout: 600_000 });
      expect(await output.getAttribute("data-state"), (await output.textContent()) ?? "").toBe("done");
      expect(errors).toEqual([]);
      const result = JSON.parse((await output.textContent())!) as Result;
      await page.close();
      return result;
    },
    async close() {
      await browser.close();
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}
