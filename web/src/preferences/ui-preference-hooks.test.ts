import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { resetUiPreferenceHooks, uiPreferenceHooks } from "./ui-preference-hooks";

const syncNativeLocale = (locale: Parameters<typeof uiPreferenceHooks.syncNativeLocale>[0]) => uiPreferenceHooks.syncNativeLocale(locale);

beforeEach(() => resetUiPreferenceHooks());
afterEach(() => removeFakeBackend());

describe("telling the back end the locale", () => {
  it("sends each value once while it stays the same, and nothing in Web Preview", async () => {
    await syncNativeLocale("ja");
    const fake = installFakeBackend({ commands: { set_native_locale: [{ error: "busy" }, { value: null }] } });
    await expect(syncNativeLocale("ja")).rejects.toBe("busy");
    await syncNativeLocale("ja");
    await syncNativeLocale("ja");
    await syncNativeLocale("en");
    await syncNativeLocale("ja");
    expect(fake.callsOf("set_native_locale")).toEqual([{ locale: "ja" }, { locale: "ja" }, { locale: "en" }, { locale: "ja" }]);
  });
});
