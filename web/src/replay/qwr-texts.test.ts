import { afterAll, describe, expect, it } from "vitest";
import { loadLocale, type TextKey } from "@/i18n/text-tables";
import zhCN from "@/i18n/tables/zh-CN";
import { qwrVerifyingText } from "./qwr-import";
import { QWR_STORAGE_TEXTS } from "./qwr-library";
import { replayInvalid } from "./qwr-formats";
import { QwrError, QwrTextError, qwrEntryCheckFailure } from "./qwr-package";
import { qwrUnsupportedListText, qwrUnsupportedPlayText } from "./qwr-replay";
import { replayFailureText } from "./qwr-texts";

const fill = (key: TextKey, values: Record<string, string>) =>
  Object.entries(values).reduce((text, [name, value]) => text.replace(`{${name}}`, value), zhCN[key]!);

describe("replay texts", () => {
  afterAll(() => loadLocale("zh-CN"));

  it("keep their simplified-Chinese texts", () => {
    const made: [Error | string, string][] = [
      [new QwrTextError("replay.invalidPackage"), "此 .qwr 文件无效、版本不支持或内容不完整。"],
      [new QwrTextError(QWR_STORAGE_TEXTS.unavailable), "本地回放存储不可用，请重新打开应用。"],
      [new QwrTextError(QWR_STORAGE_TEXTS.required), "请先在开发者选项中导入此场景的 .qwr 文件。"],
      [new QwrTextError("replay.kumamotoIncomplete"), "熊本离线素材不完整。"],
      [new QwrTextError("replay.invalidId"), "回放资料标识无效。"],
      [new QwrTextError("replay.missingEntry", { path: "a.json" }), ".qwr 文件缺少资料：a.json"],
      [qwrEntryCheckFailure("a.json"), ".qwr 资料校验失败：a.json"],
      [replayInvalid("时间轴过长，请分段导出"), ".qwr 回放资料无效：时间轴过长，请分段导出"],
      [qwrVerifyingText(3, 7), fill("replay.verifying", { done: "3", total: "7" })],
      [qwrUnsupportedListText(["a/1", "b/2"]), fill("replay.unsupportedList", { formats: "a/1、b/2" })],
      [qwrUnsupportedPlayText(["a/1"]), fill("replay.unsupportedPlay", { formats: "a/1" })],
    ];
    for (const [failure, text] of made) expect(failure instanceof Error ? failure.message : failure).toBe(text);
  });

  it("show in the page's language", async () => {
    await loadLocale("en");
    expect(replayFailureText(new QwrTextError("replay.invalidPackage"))).toBe("This .qwr file is invalid, of an unsupported version or incomplete.");
    expect(replayFailureText(qwrEntryCheckFailure("eew/a.json"))).toBe(".qwr data failed verification: eew/a.json");
    expect(replayFailureText(replayInvalid("时间轴过长，请分段导出"))).toBe("Invalid .qwr replay data: 时间轴过长，请分段导出");
    expect(replayFailureText(new QwrError("熊本离线素材不完整"))).toBe("熊本离线素材不完整");
  });
});
