import { describe, expect, it, vi } from "vitest";
import { detectBrowserLocale } from "./locales";

describe("detectBrowserLocale", () => {
  it.each([
    [["zh-HK"], "zh-TW"],
    [["zh-Hant-CN"], "zh-TW"],
    [["ZH-tw"], "zh-TW"],
    [["zh-MO"], "zh-TW"],
    [["zh-SG"], "zh-CN"],
    [["zh-twx"], "zh-CN"],
    [["zh"], "zh-CN"],
    [["fr-FR", "ja-JP"], "ja"],
    [["en-GB", "ja"], "en"],
    [["fr", "de"], "zh-CN"],
    [[], "zh-CN"],
  ] as const)("%j gives %s", (languages, expected) => {
    expect(detectBrowserLocale(languages)).toBe(expected);
  });

  it("reads the browser's languages by default", () => {
    const languages = vi.spyOn(navigator, "languages", "get").mockReturnValue(["ko-KR", "en-US"]);
    expect(detectBrowserLocale()).toBe("en");
    languages.mockRestore();
  });
});
