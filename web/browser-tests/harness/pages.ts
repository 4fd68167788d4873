// Every harness page (browser-tests/<folder>/index.html) in one Vite build:
// the code the pages share (Vue, the map library, the program's modules) is
// bundled once, each page's HTML lands at <build>/<folder>/index.html and all
// scripts and assets under <build>/assets/, named by absolute /assets/ URLs.
// A test file serves its own copy of one page (harness/copy.ts).

import { cpSync, existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import vue from "@vitejs/plugin-vue";
import { build } from "vite";
import { webDir } from "../page-server";

export const browserTestsDir = join(webDir, "browser-tests");

// The folders of browser-tests/ that hold a harness page.
export function harnessFolders(): string[] {
  return readdirSync(browserTestsDir, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && existsSync(join(browserTestsDir, entry.name, "index.html")))
    .map((entry) => entry.name)
    .sort();
}

export async function buildHarnessPages(outDir: string): Promise<void> {
  const folders = harnessFolders();
  await build({
    configFile: false,
    logLevel: "warn",
    root: browserTestsDir,
    // A page's own public/ folder (if it has one) is copied beside its HTML below.
    publicDir: false,
    plugins: [vue()],
    // Module workers as the program builds them.
    worker: { format: "es" },
    resolve: { alias: { "@": join(webDir, "src") } },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      assetsInlineLimit: 0,
      // The map library comes out as its own large chunk, as in the program.
      chunkSizeWarningLimit: 4096,
      rollupOptions: { input: Object.fromEntries(folders.map((folder) => [folder, join(browserTestsDir, folder, "index.html")])) },
    },
  });
  for (const folder of folders) {
    const publicFiles = join(browserTestsDir, folder, "public");
    if (existsSync(publicFiles)) cpSync(publicFiles, join(outDir, folder), { recursive: true });
  }
}
