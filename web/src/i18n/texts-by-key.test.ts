// A failure of the front end carries its key; nothing looks a key up by the
// words of the simplified-Chinese table. Finding a key by its text needs that
// table's values, so only the lookup and `TextError` (which says the text as
// its message) may import them; a type-only import reads no text.

import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const SOURCE = resolve(__dirname, "..");
const ALLOWED = new Set(["i18n/text-tables.ts", "i18n/text-error.ts"]);
const TABLE_IMPORT = /^\s*import\s+(?!type\b)[^;]*?from\s+["'](?:@\/i18n\/tables\/zh-CN|\.\.?(?:\/[\w.-]+)*\/tables\/zh-CN|\.\/zh-CN)(?:\/[\w-]+)?["']/m;

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" || entry.name === "tables" ? [] : sourceFiles(path);
    return /\.(ts|vue)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [path] : [];
  });
}

describe("the front end's own texts", () => {
  it("are never read back into keys: only the lookup and TextError import the simplified-Chinese table", () => {
    const readers = sourceFiles(SOURCE)
      .map((path) => relative(SOURCE, path).split("\\").join("/"))
      .filter((file) => !ALLOWED.has(file) && TABLE_IMPORT.test(readFileSync(join(SOURCE, file), "utf8")));
    expect(readers).toEqual([]);
  });

  it("see a value import of the table, and let a type-only one pass", () => {
    expect(TABLE_IMPORT.test('import zhCN from "@/i18n/tables/zh-CN";')).toBe(true);
    expect(TABLE_IMPORT.test('import simplified from "../i18n/tables/zh-CN/replay";')).toBe(true);
    expect(TABLE_IMPORT.test('import type stationFeeds from "@/i18n/tables/zh-CN/stationFeeds";')).toBe(false);
  });
});
