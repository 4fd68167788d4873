import { describe, expect, it } from "vitest";
import { failureMessage, isTransferFailure } from "./transfer-failure";

describe("failureMessage", () => {
  it.each([
    ["Chromium's refusal", new TypeError("Failed to fetch"), "请检查网络后重试。"],
    ["WebKit's refusal", new TypeError("Load failed"), "请检查网络后重试。"],
    ["Gecko's refusal", new TypeError("NetworkError when attempting to fetch resource."), "请检查网络后重试。"],
    ["the account client's own wording", new Error("Network request failed"), "请检查网络后重试。"],
    ["the same as a bare string", "Load failed", "请检查网络后重试。"],
    ["an HTTP status", new Error("HTTP 503"), "HTTP 503"],
    ["a service's message", "账号或密码错误", "账号或密码错误"],
    ["a message-less error", new Error(""), "请检查网络后重试。"],
    ["nothing", undefined, "请检查网络后重试。"],
  ])("%s", (_name, reason, text) => {
    expect(failureMessage(reason, "请检查网络后重试。")).toBe(text);
  });

  it("tells a transfer failure from a program's own TypeError", () => {
    expect(isTransferFailure(new TypeError("Failed to fetch"))).toBe(true);
    expect(isTransferFailure(new TypeError("x is not a function"))).toBe(false);
  });
});
