import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import {
  currentLocale,
  formatDateTime,
  isSupportedLocale,
  isUiLocale,
  loadLocale,
  resetTextTables,
  resolveLocale,
  syncNativeLocale,
  translateText,
} from "./text-tables";
import {
  SERVICE_MESSAGES,
  SERVICE_MESSAGES_AS_SENT,
  translateServiceMessage,
} from "./service-messages";
import { commandTable } from "@/platform/commands";
import { tableLocales } from "./locales";

beforeEach(() => {
  resetTextTables();
  document.documentElement.className = "";
  document.title = "";
});

afterEach(() => removeFakeBackend());

describe("translateText", () => {
  it.each([
    ["zh-CN", "common.minutes", { value: 5 }, "5 分钟"],
    ["en", "common.minutes", { value: 5 }, "5 min"],
    ["en", "common.minutes", undefined, "{value} min"],
    ["en", "common.minutes", {}, "{value} min"],
    ["ja", "native.report", { revision: 3 }, "第3報"],
    ["en", "windowSize.locked", { width: 1280, height: 720 }, "Locked: 1280 × 720"],
    ["zh-TW", "serviceError.logDirectoryPrepareFailed", { detail: "/tmp" }, "無法準備記錄目錄：/tmp"],
  ] as const)("%s %s %j reads %j", async (locale, key, parameters, expected) => {
    await loadLocale(locale);
    expect(translateText(key, parameters)).toBe(expected);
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

describe("syncNativeLocale", () => {
  it("sends each value once while it stays the same, and nothing in Web Preview", async () => {
    await syncNativeLocale("ja");
    const fake = installFakeBackend({ commands: { set_native_locale: [{ error: "busy" }, { value: null }] } });
    await expect(syncNativeLocale("ja")).rejects.toBe("busy");
    await syncNativeLocale("ja");
    await syncNativeLocale("ja");
    await loadLocale("en-x-sga");
    await syncNativeLocale();
    await syncNativeLocale("ja");
    expect(fake.callsOf("set_native_locale")).toEqual([{ locale: "ja" }, { locale: "ja" }, { locale: "en" }, { locale: "ja" }]);
  });
});

describe("translateServiceMessage", () => {
  it("shows unknown texts unchanged and an empty value as empty", () => {
    expect(translateServiceMessage("某个未知错误")).toBe("某个未知错误");
    expect(translateServiceMessage("")).toBe("");
    expect(translateServiceMessage(null)).toBe("");
  });

  // One row per family of back-end texts: the sent text, then how each language shows it.
  it.each([
    ["account", "该窗口无权访问账号凭据", "此視窗無權存取帳號憑證", "This window may not access the account credentials", "このウィンドウはアカウントの認証情報にアクセスできません"],
    ["local requests", "本机请求繁忙", "本機請求繁忙", "Too many local requests; please try again", "ローカルリクエストが混み合っています"],
    ["weather", "天气请求参数过长", "天氣請求參數過長", "The weather request parameters are too long", "天気リクエストのパラメーターが長すぎます"],
    ["window guard (sent in English)", "Only the main window can open settings", "只有主視窗可以開啟設定", "Only the main window can open settings", "設定を開けるのはメインウィンドウだけです"],
    ["site lookups", "Outside J-SHIS coverage", "該位置不在 J-SHIS 涵蓋範圍內", "Outside J-SHIS coverage", "この地点は J-SHIS の対象範囲外です"],
    ["replay files", "truncated miniSEED record", "miniSEED 記錄不完整", "Truncated miniSEED record", "miniSEED レコードが途中で切れています"],
    ["speech (shared with the engine)", "云端 TTS 需要在桌面 App 中测试。", "雲端 TTS 需要在桌面 App 中測試。", "Cloud speech can only be tried in the desktop application.", "クラウド音声はデスクトップアプリでのみ試せます。"],
    ["prefix with a detail", "unable to locate log directory: /var/log: Permission denied", "無法找到記錄目錄：/var/log: Permission denied", "Unable to locate the log directory: /var/log: Permission denied", "ログフォルダーが見つかりません：/var/log: Permission denied"],
    ["code kept as sent", "invalid_key", "invalid_key", "invalid_key", "invalid_key"],
  ] as const)("%s: %s", async (_family, sent, zhTW, en, ja) => {
    for (const [locale, expected] of [["zh-TW", zhTW], ["en", en], ["ja", ja]] as const) {
      await loadLocale(locale);
      expect(translateServiceMessage(sent)).toBe(expected);
    }
  }, 30_000);

  it("covers every fixed text a command can answer, or says why it stays as sent", () => {
    const sent = new Set(Object.values(commandTable).flatMap((spec) => spec.errors));
    expect(sent.size).toBeGreaterThan(70);
    const uncovered = [...sent].filter((text) => !SERVICE_MESSAGES.has(text) && !SERVICE_MESSAGES_AS_SENT.has(text));
    expect(uncovered).toEqual([]);
    // Nothing listed twice, nothing listed that no command sends.
    expect([...SERVICE_MESSAGES.keys()].filter((text) => SERVICE_MESSAGES_AS_SENT.has(text))).toEqual([]);
    expect([...SERVICE_MESSAGES.keys(), ...SERVICE_MESSAGES_AS_SENT.keys()].filter((text) => !sent.has(text))).toEqual([]);
  });

  it("every listed text reads in each language: simplified Chinese as the back end's own or its wording, the others translated", async () => {
    for (const locale of tableLocales) {
      await loadLocale(locale);
      for (const [text, key] of SERVICE_MESSAGES) {
        const shown = translateServiceMessage(text);
        expect(shown, `${locale} ${text}`).not.toBe(key);
        // Chinese texts shown as sent only in simplified Chinese; English texts only in English.
        if (shown === text) expect([/[\u4e00-\u9fff]/.test(text) ? "zh-CN" : "en"], `${locale} ${text}`).toContain(locale);
      }
    }
  }, 30_000);
});

describe("typed text keys", () => {
  it("an unknown key fails the type check; at run time it shows itself", () => {
    // @ts-expect-error: not a key of the tables, so the build's type check refuses it.
    expect(translateText("no.such.family.key")).toBe("no.such.family.key");
  });
});
