import { afterAll, describe, expect, it } from "vitest";
import { loadLocale, type TextKey } from "@/i18n/text-tables";
import zhCN from "@/i18n/tables/zh-CN";
import { QWR_IMPORT_TEXTS, qwrVerifyingText } from "./qwr-import";
import { QWR_STORAGE_TEXTS } from "./qwr-library";
import { QWR_INVALID_TEXT, qwrEntryCheckText, qwrMissingEntryText } from "./qwr-package";
import { qwrUnsupportedListText, qwrUnsupportedPlayText } from "./qwr-replay";
import { replayMessageText } from "./qwr-texts";
import { INVALID_QWR_ID_TEXT } from "./qwr-unload";

const fill = (key: TextKey, values: Record<string, string>) =>
  Object.entries(values).reduce((text, [name, value]) => text.replace(`{${name}}`, value), zhCN[key]!);

describe("replay texts", () => {
  afterAll(() => loadLocale("zh-CN"));

  it("are the simplified-Chinese table's texts", () => {
    const pairs: [string, string][] = [
      [QWR_INVALID_TEXT, zhCN["replay.invalidPackage"]!],
      [QWR_STORAGE_TEXTS.unavailable, zhCN["replay.storageUnavailable"]!],
      [QWR_STORAGE_TEXTS.openFailed, zhCN["replay.storageOpenFailed"]!],
      [QWR_STORAGE_TEXTS.blocked, zhCN["replay.storageBlocked"]!],
      [QWR_STORAGE_TEXTS.readFailed, zhCN["replay.readFailed"]!],
      [QWR_STORAGE_TEXTS.listFailed, zhCN["replay.listFailed"]!],
      [QWR_STORAGE_TEXTS.saveFailed, zhCN["replay.saveFailed"]!],
      [QWR_STORAGE_TEXTS.removeFailed, zhCN["replay.removeFailed"]!],
      [QWR_STORAGE_TEXTS.mismatch, zhCN["replay.scenarioMismatch"]!],
      [QWR_STORAGE_TEXTS.required, zhCN["replay.importRequired"]!],
      [QWR_IMPORT_TEXTS.wrongName, zhCN["replay.wrongFileName"]!],
      [QWR_IMPORT_TEXTS.timelineRange, zhCN["replay.timelineRange"]!],
      [QWR_IMPORT_TEXTS.wenchuanEnvelopes, zhCN["replay.wenchuanEnvelopes"]!],
      [QWR_IMPORT_TEXTS.kumamotoIncomplete, zhCN["replay.kumamotoIncomplete"]!],
      [QWR_IMPORT_TEXTS.ogasawaraManifest, zhCN["replay.ogasawaraManifest"]!],
      [INVALID_QWR_ID_TEXT, zhCN["replay.invalidId"]!],
      [qwrMissingEntryText("a.json"), fill("replay.missingEntry", { path: "a.json" })],
      [qwrEntryCheckText("a.json"), fill("replay.entryCheckFailed", { path: "a.json" })],
      [qwrVerifyingText(3, 7), fill("replay.verifying", { done: "3", total: "7" })],
      [qwrUnsupportedListText(["a/1", "b/2"]), fill("replay.unsupportedList", { formats: "a/1、b/2" })],
      [qwrUnsupportedPlayText(["a/1"]), fill("replay.unsupportedPlay", { formats: "a/1" })],
    ];
    for (const [made, table] of pairs) expect(made).toBe(table);
  });

  it("show in the page's language", async () => {
    await loadLocale("en");
    expect(replayMessageText(QWR_INVALID_TEXT)).toBe("This .qwr file is invalid, of an unsupported version or incomplete.");
    expect(replayMessageText(qwrEntryCheckText("eew/a.json"))).toBe(".qwr data failed verification: eew/a.json");
    expect(replayMessageText(".qwr 回放资料无效：时间轴过长，请分段导出")).toBe("Invalid .qwr replay data: 时间轴过长，请分段导出");
    expect(replayMessageText("other text")).toBe("other text");
  });
});
