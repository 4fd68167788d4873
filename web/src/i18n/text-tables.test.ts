import { beforeEach, describe, expect, it } from "vitest";
import {
  currentLocale,
  formatDateTime,
  isSupportedLocale,
  isUiLocale,
  loadLocale,
  resetTextTables,
  resolveLocale,
  translateText,
  type TextKey,
} from "./text-tables";

beforeEach(() => {
  resetTextTables();
  document.documentElement.className = "";
  document.title = "";
});


describe("translateText", () => {
  it.each([
    ["zh-CN", "common.minutes", { value: 5 }, "5 分钟"],
    ["en", "common.minutes", { value: 5 }, "5 min"],
    ["en", "common.minutes", undefined, "{value} min"],
    ["en", "common.minutes", {}, "{value} min"],
    ["ja", "native.report", { revision: 3 }, "第3報"],
    ["en", "windowSize.locked", { width: 1280, height: 720 }, "Locked: 1280 × 720"],
    ["zh-TW", "serviceError.logDirectoryPrepareFailed", { detail: "/tmp" }, "無法準備記錄目錄：/tmp"],
    ["en", "no.such.key", { value: 1 }, "no.such.key"],
  ] as const)("%s %s %j reads %j", async (locale, key, parameters, expected) => {
    await loadLocale(locale);
    expect(translateText(key as TextKey, parameters)).toBe(expected);
    // The first load of a table transforms its chunk, which takes seconds on a loaded machine.
  }, 30_000);

  it("fills only placeholders named by the parameters' own properties", async () => {
    await loadLocale("en");
    const inherited = Object.create({ value: 7 }) as Record<string, unknown>;
    expect(translateText("common.minutes", inherited)).toBe("{value} min");
    expect(translateText("common.minutes", { constructor: "x" })).toBe("{value} min");
    expect(translateText("windowSize.locked", { width: 0, height: "$&" })).toBe("Locked: 0 × $&");
  });

  it("formats dates for the resolved table locale", async () => {
    const moment = Date.UTC(2026, 0, 2, 3, 4, 5);
    const options = { timeZone: "UTC", year: "numeric", month: "long", day: "numeric" } as const;
    await loadLocale("en-x-sga");
    expect(formatDateTime(moment, options)).toBe("January 2, 2026");
    await loadLocale("ja");
    expect(formatDateTime(new Date(moment), options)).toBe("2026年1月2日");
  });
});

describe("locale names", () => {
  it.each([
    ["zh-CN", true, true],
    ["zh-TW", true, true],
    ["en", true, true],
    ["ja", true, true],
    ["en-x-sga", false, true],
    ["fr", false, false],
    [null, false, false],
  ])("%s: table %s, interface %s", (value, table, ui) => {
    expect(isSupportedLocale(value)).toBe(table);
    expect(isUiLocale(value)).toBe(ui);
  });

  it("Standard Galactic reads English; no choice follows the browser", () => {
    expect(resolveLocale("en-x-sga")).toBe("en");
    expect(resolveLocale("ja")).toBe("ja");
    expect(resolveLocale(null)).toBe("en"); // happy-dom's browser languages are English
  });
});

describe("loadLocale", () => {
  it("Standard Galactic shows the English table, marks the document English and sets the root class", async () => {
    expect(await loadLocale("en-x-sga")).toBe("en");
    expect(currentLocale.value).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(document.documentElement.classList.contains("standard-galactic")).toBe(true);
    expect(document.title).toBe("Quorvel Weather");
    await loadLocale("en");
    expect(document.documentElement.classList.contains("standard-galactic")).toBe(false);
  });

  it("a newer call wins over an older one whose table arrives later", async () => {
    const older = loadLocale("ja");
    expect(await loadLocale("zh-CN")).toBe("zh-CN");
    expect(await older).toBe("ja");
    expect(currentLocale.value).toBe("zh-CN");
    expect(translateText("nav.home")).toBe("概览");
    expect(document.documentElement.lang).toBe("zh-CN");
  });

  it("each table answers the same language after a switch back and forth", async () => {
    for (const [locale, home] of [
      ["zh-TW", "概覽"],
      ["ja", "概要"],
      ["en", "Overview"],
      ["zh-CN", "概览"],
    ] as const) {
      await loadLocale(locale);
      expect([currentLocale.value, translateText("nav.home")]).toEqual([locale, home]);
    }
  });
});

describe("typed text keys", () => {
  it("an unknown key fails the type check; at run time it shows itself", () => {
    // @ts-expect-error: not a key of the tables, so the build's type check refuses it.
    expect(translateText("no.such.family.key")).toBe("no.such.family.key");
  });
});
