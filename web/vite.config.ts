import { availableParallelism } from "node:os";
import { fileURLToPath, URL } from "node:url";
import { configDefaults, defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";

const page = (file: string) => fileURLToPath(new URL(file, import.meta.url));

// Unit test files whose code meets objects Node made in its own realm: a Blob's
// bytes are Node's ArrayBuffer, which fails `instanceof ArrayBuffer` in a file's
// own context. They run in a process of their own per file instead.
const NODE_REALM_TESTS = ["src/replay/qwr-verify-pool.test.ts"];

// The seven pages. An HTML input's key names its entry module, so the entry
// scripts come out as assets/app-<hash>.js, assets/settings-<hash>.js, ...
const pages = {
  app: page("./index.html"),
  settings: page("./settings.html"),
  developerSettings: page("./developer-settings.html"),
  eewTest: page("./eew-test.html"),
  lightweightEew: page("./lightweight-eew.html"),
  lightweightStandby: page("./lightweight-standby.html"),
  mistloom: page("./mistloom.html"),
};

// The shared loader every page imports first: module preloading for web views
// without it, the lazy-import helper (which takes the "csp-nonce" meta nonce for
// the links it adds) and the interface languages with their detection.
const loaderModules = ["vite/modulepreload-polyfill", "vite/preload-helper", "/src/i18n/locales.ts"];
const baseLibrary = /\/node_modules\/(@vue|vue|vue-router|pinia)\//;
// The text tables loaded on first use, one chunk per language ("en", "ja", "zh-TW");
// the simplified-Chinese table stays in the bundle that imports it.
const lazyTextTable = /\/src\/i18n\/tables\/(zh-TW|en|ja)\//;

export default defineConfig({
  plugins: [vue()],
  // Module workers as ES modules: the default (iife) would inline their dynamic
  // imports, the travel-time tables among them, into each worker script.
  worker: { format: "es" },
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every file under /assets/ is "<base>-<8-character hash>"; fixed-path files come from public/.
    assetsInlineLimit: 0,
    // The map library is one chunk of ~1.9 MB, loaded only when a map opens.
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      input: pages,
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks(id) {
          if (loaderModules.some((module) => id.includes(module))) return "loader";
          if (baseLibrary.test(id)) return "base";
          const table = lazyTextTable.exec(id);
          if (table) return table[1];
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    // The fake back end runs the shell's own bridge script, read from the program's sources.
    setupFiles: ["./test-setup/node-web-globals.ts", "./test-setup/bridge-source.ts", "./test-setup/loopback-only.ts", "./test-setup/wait-budget.ts"],
    // Modules are transformed on their first import: a test that loads the
    // language chunks cold can take several seconds on a loaded two-core
    // machine, and over thirty with the whole suite beside it.
    testTimeout: 90_000,
    // A worker's end is waited for up to two minutes: on a loaded machine one
    // took longer than the default ten seconds to stop, and the run failed
    // with every test passed ("Failed to terminate worker").
    teardownTimeout: 120_000,
    // Every worker's modules are transformed by the one main process, which
    // must also answer each worker within a minute: with a worker per core
    // beside the other suites it has fallen behind that on a loaded machine.
    maxWorkers: Math.max(2, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
    projects: [
      // Each file runs in a fresh context of its own inside a worker that stays:
      // the DOM and the libraries load once per worker, not once per file (a
      // quarter of the CPU a process per file takes).
      { extends: true, test: { name: "unit", pool: "vmThreads", include: ["src/**/*.test.ts"], exclude: [...configDefaults.exclude, ...NODE_REALM_TESTS] } },
      { extends: true, test: { name: "unit-node-realm", pool: "forks", include: NODE_REALM_TESTS } },
    ],
  },
});
