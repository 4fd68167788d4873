// Builds a harness page (browser-tests/<folder>/index.html) into a temporary
// folder with the project's own resolution rules and the Vue plugin.

import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import vue from "@vitejs/plugin-vue";
import { build } from "vite";
import { webDir } from "../page-server";

export async function compileHarnessPage(folder: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), `quorvel-${folder}-`));
  const root = join(webDir, "browser-tests", folder);
  await build({
    configFile: false,
    logLevel: "warn",
    root,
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
      rollupOptions: { input: join(root, "index.html") },
    },
  });
  return outDir;
}

// The generic harness page several test files share.
export function compileHarness(): Promise<string> {
  return compileHarnessPage("harness");
}
