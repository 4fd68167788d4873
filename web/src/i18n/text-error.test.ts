import { afterAll, describe, expect, it } from "vitest";
import { translateFailure } from "@/platform/service-messages";
import { isTextRef, TextError, textRefOf } from "./text-error";
import { loadLocale } from "./text-tables";

describe("the program's own failures", () => {
  afterAll(() => loadLocale("zh-CN"));

  it("say their simplified-Chinese text as the message and keep key and parameters", () => {
    const plain = new TextError("speechError.totalTimeout");
    expect([plain.message, plain.key, plain.params, plain instanceof Error]).toEqual(["云端语音播放超时，请重试。", "speechError.totalTimeout", undefined, true]);
    const filled = new TextError("replay.missingEntry", { path: "eew/a.json" });
    expect([filled.message, filled.params]).toEqual([".qwr 文件缺少资料：eew/a.json", { path: "eew/a.json" }]);
  });

  // Each row: the failure as thrown or carried, then how zh-CN and en show it.
  it.each([
    ["an error of ours", new TextError("eewHistory.error.queryFailed", { status: 503 }), "历史 EEW 查询失败（503）", "EEW history query failed (503)"],
    ["its reference after crossing a window", structuredClone(textRefOf(new TextError("replay.missingEntry", { path: "a" }))), ".qwr 文件缺少资料：a", ".qwr file is missing data: a"],
    ["a back-end answer", new Error("本机请求繁忙"), "本机请求繁忙", "Too many local requests; please try again"],
    ["an outside text", "云端语音播放超时，请重试。", "云端语音播放超时，请重试。", "云端语音播放超时，请重试。"],
    ["no text", { message: "x" }, "", ""],
  ] as const)("%s reads in the page's language", async (_case, reason, zhCN, en) => {
    await loadLocale("zh-CN");
    expect(translateFailure(reason)).toBe(zhCN);
    await loadLocale("en");
    expect(translateFailure(reason)).toBe(en);
  }, 30_000);

  it("accept from another window only a known key with a few short values", () => {
    expect(isTextRef({ key: "replay.missingEntry", params: { path: "a", n: 1 } })).toBe(true);
    expect(isTextRef({ key: "no.such.key" })).toBe(false);
    expect(isTextRef({ key: "replay.missingEntry", params: { path: { nested: true } } })).toBe(false);
    expect(isTextRef({ key: "replay.missingEntry", params: { path: "x".repeat(2_049) } })).toBe(false);
    expect(isTextRef({ key: "replay.missingEntry", params: Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`p${i}`, i])) })).toBe(false);
    expect(isTextRef("replay.missingEntry")).toBe(false);
  });
});
