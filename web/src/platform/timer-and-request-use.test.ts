// Timers and requests go through platform/: the poller, the ticking clock,
// timers.ts and bounded-fetch.ts. This reads every source file outside
// platform/ (tests and testing/ folders aside) and names each direct use of
// the browser's timers or fetch by file and line.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const SOURCE_ROOT = resolve(__dirname, "..");

// Files that keep the browser's own timers, each with its reason.
const ALLOWED: Readonly<Record<string, string>> = {};

const DIRECT_USE = /(?<![\w$.])(?:window\.|globalThis\.|self\.)?(setInterval|setTimeout|fetch)\s*\(/g;
// A member of an interface that takes its timers as a parameter: `setTimeout(callback: () => void, ms: number): number;`.
const DECLARATION = /^\s*(setInterval|setTimeout|fetch)\??\s*\(.*\)\s*:\s*[\w<>[\]| ]+;\s*$/;

function sourceFiles(folder: string): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "testing") found.push(...sourceFiles(path));
    } else if (/\.(ts|vue)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name)) found.push(path);
  }
  return found;
}

// "file:line: call" for each direct call; comment lines do not count.
function directUses(file: string, text: string): string[] {
  const uses: string[] = [];
  text.split("\n").forEach((line, index) => {
    if (/^\s*(\/\/|\*|\/\*)/.test(line) || DECLARATION.test(line)) return;
    for (const match of line.matchAll(DIRECT_USE)) uses.push(`${file}:${index + 1}: ${match[1]}`);
  });
  return uses;
}

describe("timers and requests outside platform/", () => {
  it("finds calls, whatever their receiver, and nothing in comments or longer names", () => {
    const text = [
      "const a = setTimeout(run, 5);",
      "window.setInterval(tick, 1_000);",
      "await fetch(url);",
      "// setTimeout(run, 5) in a comment",
      "clearTimeout(a); options.fetch(url); timers.setTimeout(run, 1); prefetch(url);",
      "let t: ReturnType<typeof setTimeout>;",
      "  setTimeout(callback: () => void, ms: number): unknown;",
    ].join("\n");
    expect(directUses("x.ts", text)).toEqual(["x.ts:1: setTimeout", "x.ts:2: setInterval", "x.ts:3: fetch"]);
  });

  it("are only those the allow-list names", () => {
    const files = sourceFiles(SOURCE_ROOT)
      .map((path) => relative(SOURCE_ROOT, path).split("\\").join("/"))
      .filter((file) => !file.startsWith("platform/"));
    const uses = files.flatMap((file) => (ALLOWED[file] ? [] : directUses(file, readFileSync(join(SOURCE_ROOT, file), "utf8"))));
    expect(uses).toEqual([]);
    const stale = Object.keys(ALLOWED).filter((file) => !files.includes(file) || directUses(file, readFileSync(join(SOURCE_ROOT, file), "utf8")).length === 0);
    expect(stale, "allow-listed files without a direct use").toEqual([]);
  });
});
