// @vitest-environment node
// The floors of web/src (.dependency-cruiser.mjs, drawn in the README): no
// import points up a floor, no two top-level folders import each other, no
// modules form a ring. The check runs the dependency cruiser over the sources,
// then over a small tree that breaks each rule once, to show that it sees them.

import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { afterAll, describe, expect, it } from "vitest";

interface Violation {
  from: string;
  to: string;
  type?: string;
  rule: { name: string };
  cycle?: { name: string }[];
}
interface Module {
  source: string;
  dependencies: { resolved: string }[];
}
interface Cruise {
  modules: Module[];
  summary: { violations: Violation[] };
}
interface Breach {
  from: string;
  to: string;
  reason: string;
}

const webDir = fileURLToPath(new URL("..", import.meta.url));
const configFile = join(webDir, ".dependency-cruiser.mjs");
const cruiser = join(webDir, "node_modules/dependency-cruiser/bin/dependency-cruise.mjs");
// The whole tree takes a few seconds on one core; a loaded machine gets room.
const CRUISE_BUDGET_MS = 120_000;

function cruise(cwd: string): Promise<Cruise> {
  return new Promise((resolve, reject) => {
    execFile(
      process.execPath,
      [cruiser, "--config", configFile, "--output-type", "json", "--no-progress", "src"],
      { cwd, maxBuffer: 64 * 1024 * 1024, timeout: CRUISE_BUDGET_MS },
      // The cruiser exits non-zero when it finds violations; its answer is still whole.
      (error, stdout, stderr) => {
        if (stdout.trim() === "") reject(new Error(`dependency-cruiser gave no answer: ${stderr || error?.message}`));
        else resolve(JSON.parse(stdout) as Cruise);
      },
    );
  });
}

const topFolder = (path: string) => path.split("/").slice(0, 2).join("/");
const line = (violation: Violation) =>
  `${violation.rule.name}: ${violation.from} → ${violation.cycle?.map((step) => step.name).join(" → ") ?? violation.to}`;

// A folder ring is excused when one of its steps is a known breach between top-level folders.
function excusedRing(violation: Violation, breaches: readonly Breach[]): boolean {
  if (violation.rule.name !== "no-folder-cycle" || !violation.cycle) return false;
  const ring = [violation.from, ...violation.cycle.map((step) => step.name)].map(topFolder);
  const steps = new Set(ring.slice(1).map((to, index) => `${ring[index]} ${to}`));
  return breaches.some((breach) => steps.has(`${topFolder(breach.from)} ${topFolder(breach.to)}`));
}

const settings = import(pathToFileURL(configFile).href) as Promise<{ floors: string[][]; knownBreaches: Breach[] }>;
let sourcesCruise: Promise<Cruise> | null = null;
const sources = () => (sourcesCruise ??= cruise(webDir));

describe("the floors of web/src", () => {
  it("hold: every import points down, and no folders or modules form a ring", async () => {
    const [{ knownBreaches }, result] = await Promise.all([settings, sources()]);
    const breaking = result.summary.violations.filter((violation) => !excusedRing(violation, knownBreaches)).map(line);
    expect(breaking).toEqual([]);
  });

  it("list every folder, and known breaches only while they are still there", async () => {
    const [{ floors, knownBreaches }, result] = await Promise.all([settings, sources()]);
    const placed = new Set(floors.flat().map((folder) => `src/${folder}`));
    const unplaced = new Set(result.modules.map((module) => topFolder(module.source)).filter((folder) => folder.startsWith("src/") && !placed.has(folder)));
    expect([...unplaced]).toEqual([]);
    const imports = new Set(result.modules.flatMap((module) => module.dependencies.map((dependency) => `${module.source} ${dependency.resolved}`)));
    expect(knownBreaches.filter((breach) => !imports.has(`${breach.from} ${breach.to}`))).toEqual([]);
    expect(knownBreaches.filter((breach) => breach.reason.trim() === "")).toEqual([]);
  });

  describe("are checked", () => {
    const tree = mkdtempSync(join(tmpdir(), "quorvel-floors-"));
    afterAll(() => rmSync(tree, { recursive: true, force: true }));
    const write = (path: string, text: string) => {
      mkdirSync(dirname(join(tree, path)), { recursive: true });
      writeFileSync(join(tree, path), text);
    };
    write("tsconfig.app.json", "{}");
    // The platform reaching up into a page.
    write("src/pages/main/page-title.ts", 'export const pageTitle = "main";\n');
    write("src/platform/window-title.ts", 'import { pageTitle } from "../pages/main/page-title";\nexport const windowTitle = pageTitle;\n');
    // Two folders of one floor importing each other.
    write("src/components/card.ts", 'import { useCard } from "../composables/use-card";\nexport const card = useCard;\n');
    write("src/components/card-size.ts", "export const cardSize = 3;\n");
    write("src/composables/use-card.ts", 'import { cardSize } from "../components/card-size";\nexport const useCard = () => cardSize;\n');
    // Two modules in a ring, one side by its type only.
    write("src/eew/warning.ts", 'import type { Cue } from "./cue";\nexport interface Warning { cue: Cue }\n');
    write("src/eew/cue.ts", 'import type { Warning } from "./warning";\nexport interface Cue { warning?: Warning }\n');
    const found = cruise(tree).then((result) => result.summary.violations.map(line));

    it.each([
      ["an import of a page in the platform", "floor-platform: src/platform/window-title.ts → src/pages/main/page-title.ts"],
      ["two folders importing each other", "no-folder-cycle: src/components → src/composables → src/components"],
      ["a ring of type-only imports", "no-module-cycle: src/eew/cue.ts → src/eew/warning.ts → src/eew/cue.ts"],
    ])("%s", async (_case, violation) => {
      expect(await found).toContain(violation);
    });
  });
});
