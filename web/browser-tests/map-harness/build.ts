// Builds the map harness page into a temporary folder with the project's own
// resolution rules (the map library comes out as its own chunk, as in the program).

import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import vue from "@vitejs/plugin-vue";
import { build } from "vite";
import { webDir } from "../page-server";

export async function buildMapHarness(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "quorvel-map-harness-"));
  const root = join(webDir, "browser-tests", "map-harness");
  await build({
    configFile: false,
    logLevel: "warn",
    root,
    plugins: [vue()],
    resolve: { alias: { "@": join(webDir, "src") } },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      assetsInlineLimit: 0,
      chunkSizeWarningLimit: 4096,
      rollupOptions: { input: join(root, "index.html") },
    },
  });
  return outDir;
}
