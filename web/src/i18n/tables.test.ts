// The four tables must hold the same keys, with the same placeholders, and
// every family file must be part of its language's table.

import { describe, expect, it } from "vitest";
import { tableLocales } from "./locales";

type Table = Readonly<Record<string, string>>;
const familyFiles = import.meta.glob<Table>("./tables/*/*.ts", { eager: true, import: "default" });

const tables = Object.fromEntries(
  tableLocales.map((locale) => [locale, familyFiles[`./tables/${locale}/index.ts`]!]),
) as Record<(typeof tableLocales)[number], Table>;

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();

describe("the text tables", () => {
  it("hold the same keys in every language", () => {
    const reference = Object.keys(tables["zh-CN"]).sort();
    expect(reference.length).toBeGreaterThan(0);
    for (const locale of tableLocales) expect(Object.keys(tables[locale]).sort()).toEqual(reference);
  });

  it("name the same placeholders in every language", () => {
    const mismatches: string[] = [];
    for (const [key, text] of Object.entries(tables["zh-CN"])) {
      for (const locale of tableLocales) {
        if (JSON.stringify(placeholders(tables[locale][key]!)) !== JSON.stringify(placeholders(text))) {
          mismatches.push(`${locale} ${key}`);
        }
      }
    }
    expect(mismatches).toEqual([]);
  });

  it("have no empty text", () => {
    for (const locale of tableLocales) {
      expect(Object.entries(tables[locale]).filter(([, text]) => text.trim() === "")).toEqual([]);
    }
  });

  it("keep each family in its own file, and every family file in the table", () => {
    for (const [path, family] of Object.entries(familyFiles)) {
      const [, locale, name] = /^\.\/tables\/([^/]+)\/([^/]+)\.ts$/.exec(path)!;
      if (name === "index") continue;
      for (const [key, text] of Object.entries(family)) {
        expect(key.split(".")[0], path).toBe(name);
        expect(tables[locale as keyof typeof tables][key], `${locale} ${key}`).toBe(text);
      }
    }
  });

  it("quote the texts the program's behaviour depends on exactly", () => {
    expect(tables["zh-CN"]["language.error"]).toBe("语言设置保存失败，请稍后重试。");
    expect(tables["zh-CN"]["language.system"]).toBe("跟随系统");
    expect(tables["zh-CN"]["app.name"]).toBe("雀维天气");
    expect(tables.en["common.minutes"]).toBe("{value} min");
  });
});
