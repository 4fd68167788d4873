// Builds the harness page into a temporary folder with the project's own
// resolution rules.

import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import vue from "@vitejs/plugin-vue";
import { build } from "vite";
import { webDir } from "../page-server";

export async function compileHarness(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "quorvel-harness-"));
  await build({
    configFile: false,
    logLevel: "warn",
    plugins: [vue()],
    root: join(webDir, "browser-tests", "harness"),
    resolve: { alias: { "@": join(webDir, "src") } },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      assetsInlineLimit: 0,
      rollupOptions: { input: join(webDir, "browser-tests", "harness", "index.html") },
    },
  });
  return outDir;
}
