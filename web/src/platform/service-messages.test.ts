import { beforeEach, describe, expect, it } from "vitest";
import { loadLocale, resetTextTables } from "@/i18n/text-tables";
import { tableLocales } from "@/i18n/locales";
import zhCN from "@/i18n/tables/zh-CN";
import { commandTable } from "./commands";
import {
  SERVICE_MESSAGES,
  SERVICE_MESSAGES_AS_SENT,
  serviceMessageTranslator,
  translateEewFeedMessage,
  translateServiceMessage,
} from "./service-messages";

beforeEach(() => resetTextTables());

describe("translateServiceMessage", () => {
  it("shows unknown texts unchanged and an empty value as empty", () => {
    expect(translateServiceMessage("某个未知错误")).toBe("某个未知错误");
    expect(translateServiceMessage("")).toBe("");
    expect(translateServiceMessage(null)).toBe("");
  });

  it("shows a known simplified-Chinese text in the page's language", async () => {
    const translate = serviceMessageTranslator(["language.error", "no.such.key"], zhCN);
    await loadLocale("en");
    expect(translate("语言设置保存失败，请稍后重试。")).toBe("The language setting could not be saved. Please try again later.");
    expect(translate("no.such.key")).toBe("no.such.key");
    await loadLocale("zh-CN");
    expect(translate("语言设置保存失败，请稍后重试。")).toBe("语言设置保存失败，请稍后重试。");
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

describe("EEW feed messages", () => {
  it("the warning section's error texts read in the page's language", async () => {
    await loadLocale("en");
    expect(translateEewFeedMessage("Wolfx 连接超时，正在自动重连")).toBe("Wolfx connection timed out; reconnecting");
    expect(translateEewFeedMessage("正在连接 Wolfx 地震预警服务")).toBe("Connecting to the Wolfx earthquake warning service");
  });
});
