// @vitest-environment node
// Unused code (knip.jsonc): every file and export of web/src is reached from a
// page script or a worker, not only from tests, apart from the entries of
// unused-code-allow-list.json, each with its reason. The check runs knip in
// production mode over the sources, then over a small tree that holds each
// kind of finding once, to show that it sees them.

import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";

interface Finding {
  name: string;
}
interface FileIssues {
  file: string;
  [kind: string]: unknown;
}
interface KnipAnswer {
  files: string[];
  issues: FileIssues[];
}
interface AllowList {
  files: { file: string; reason: string }[];
  exports: { file: string; reason: string; names: string[] }[];
}

const webDir = fileURLToPath(new URL("..", import.meta.url));
const configFile = join(webDir, "knip.jsonc");
const knip = join(webDir, "node_modules/knip/bin/knip.js");
const allowList = JSON.parse(readFileSync(join(webDir, "unused-code-allow-list.json"), "utf8")) as AllowList;
// The whole tree takes about ten seconds on one core; a loaded machine gets room.
const KNIP_BUDGET_MS = 180_000;

function runKnip(cwd: string): Promise<KnipAnswer> {
  return new Promise((resolve, reject) => {
    execFile(
      process.execPath,
      [knip, "--config", configFile, "--production", "--reporter", "json", "--no-progress", "--no-config-hints"],
      { cwd, maxBuffer: 64 * 1024 * 1024, timeout: KNIP_BUDGET_MS },
      // knip exits non-zero when it finds something; its answer is still whole.
      (error, stdout, stderr) => {
        if (stdout.trim() === "") reject(new Error(`knip gave no answer: ${stderr || error?.message}`));
        else resolve(JSON.parse(stdout) as KnipAnswer);
      },
    );
  });
}

// One line per finding: "<file>" for a file no page reaches, "<file>: <name>"
// for an export, "<file>: <a> = <b>" for one value exported under two names,
// "<file>: <kind> <name>" for anything else knip reports (dependencies, ...).
const NAMED_KINDS = new Set(["exports", "types", "nsExports", "nsTypes"]);
const MEMBER_KINDS = new Set(["enumMembers", "classMembers"]);

function findingLines(answer: KnipAnswer): string[] {
  const lines = [...answer.files];
  for (const { file, ...kinds } of answer.issues) {
    for (const [kind, found] of Object.entries(kinds)) {
      if (kind === "duplicates") {
        for (const names of found as Finding[][]) lines.push(`${file}: ${names.map((entry) => entry.name).join(" = ")}`);
      } else if (NAMED_KINDS.has(kind)) {
        for (const entry of found as Finding[]) lines.push(`${file}: ${entry.name}`);
      } else if (MEMBER_KINDS.has(kind)) {
        for (const [owner, members] of Object.entries(found as Record<string, Record<string, unknown>>)) {
          for (const member of Object.keys(members)) lines.push(`${file}: ${owner}.${member}`);
        }
      } else if (Array.isArray(found)) {
        for (const entry of found as Finding[]) lines.push(`${file}: ${kind} ${entry.name}`);
      }
    }
  }
  return lines.sort();
}

const allowedLines = () => [...allowList.files.map((entry) => entry.file), ...allowList.exports.flatMap((entry) => entry.names.map((name) => `${entry.file}: ${name}`))];

let sourcesRun: Promise<string[]> | null = null;
const sourceFindings = () => (sourcesRun ??= runKnip(webDir).then(findingLines));

describe("unused code in web/src", () => {
  it("is none beyond the allow-list: each line names a file or export only tests reach", async () => {
    const allowed = new Set(allowedLines());
    expect((await sourceFindings()).filter((line) => !allowed.has(line))).toEqual([]);
  });

  it("is allowed only while knip still finds it, and always with a reason", async () => {
    const found = new Set(await sourceFindings());
    expect(allowedLines().filter((line) => !found.has(line))).toEqual([]);
    const entries = [...allowList.files, ...allowList.exports];
    expect(entries.filter((entry) => entry.reason.trim() === "").map((entry) => entry.file)).toEqual([]);
  });

  describe("is found", () => {
    const tree = mkdtempSync(join(tmpdir(), "quorvel-unused-"));
    afterAll(() => rmSync(tree, { recursive: true, force: true }));
    const write = (path: string, text: string) => {
      mkdirSync(dirname(join(tree, path)), { recursive: true });
      writeFileSync(join(tree, path), text);
    };
    write("package.json", '{ "name": "unused-code-check", "private": true, "type": "module" }\n');
    // A page using one export of a module whose other export only its test calls.
    write("src/pages/main/app.ts", 'import { clock } from "../../time/clock";\nclock();\n');
    write("src/time/clock.ts", "export const clock = () => 1;\nexport const testedOnly = () => 2;\n");
    write("src/time/clock.test.ts", 'import { clock, testedOnly } from "./clock";\nclock();\ntestedOnly();\n');
    // A module only a test imports.
    write("src/time/zone.ts", "export const zone = 8;\n");
    write("src/time/zone.test.ts", 'import { zone } from "./zone";\nvoid zone;\n');
    // A module only a testing/ helper imports.
    write("src/time/leap.ts", "export const leap = 37;\n");
    write("src/time/testing/fake-clock.ts", 'import { leap } from "../leap";\nexport const fakeClock = () => leap;\n');
    const found = runKnip(tree).then(findingLines);

    it.each([
      ["an export only its test calls", "src/time/clock.ts: testedOnly"],
      ["a module only a test imports", "src/time/zone.ts"],
      ["a module only test helpers import", "src/time/leap.ts"],
    ])("%s", async (_case, line) => {
      expect(await found).toContain(line);
    });

    it("but not what a page uses, nor the test helpers themselves", async () => {
      const lines = await found;
      expect(lines.filter((line) => line.includes("clock.ts: clock") || line.includes("testing/"))).toEqual([]);
    });
  });
});
