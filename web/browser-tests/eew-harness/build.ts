// Builds the EEW harness page (sounds, cue player, status card) into a
// temporary folder with the project's own resolution rules and the Vue plugin.

import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import vue from "@vitejs/plugin-vue";
import { build } from "vite";
import { webDir } from "../page-server";

export async function buildEewHarness(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "quorvel-eew-harness-"));
  const root = join(webDir, "browser-tests", "eew-harness");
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
      rollupOptions: { input: join(root, "index.html") },
    },
  });
  return outDir;
}
