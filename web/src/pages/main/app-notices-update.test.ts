import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__QUORVEL_CONFIG__ = { "page-maker-service": "http://127.0.0.1:8787" };
});

import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { scriptService, type ScriptedService } from "@/account/testing/scripted-service";
import { applyExternalUiPreferences, resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";
import AppNotices from "./AppNotices.vue";
import type { UpdateOffer } from "../../components/account/notices";

const offer = (updatedAt = "2026-12-10T08:00:00Z"): UpdateOffer => ({ currentVersion: "1.0.12-beta.1", latestVersion: "1.0.12-beta.2", updatedAt });

let service: ScriptedService;
let wrapper: VueWrapper | null = null;

beforeEach(() => {
  setActivePinia(createPinia());
  service = scriptService();
  service.on("GET /v1/app/announcements", { body: { items: [], nextCursor: null } });
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  service.restore();
  resetUiPreferencesMirror();
});

const base = { automaticUpdates: false, installing: false, heldBack: false, progress: null, installError: null };
const updateDialog = () => document.body.querySelector('[data-notice-kind="update"]');
const failureNotice = () => document.body.querySelector('[data-notice-kind="update-failure"]');

async function mountNotices(props: Partial<typeof base> & { offer: UpdateOffer | null }) {
  wrapper = mount(AppNotices, { props: { ...base, ...props }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

describe("the update offer in the notices", () => {
  it("a dismissed offer stays dismissed for the same record; a new date offers it again", async () => {
    const notices = await mountNotices({ offer: offer() });
    expect(updateDialog()).not.toBeNull();
    (document.body.querySelector(".dialog-close") as HTMLButtonElement).click();
    await flushPromises();
    expect(updateDialog()).toBeNull();
    await notices.setProps({ offer: offer() });
    expect(updateDialog()).toBeNull();
    await notices.setProps({ offer: offer("2026-12-11T08:00:00Z") });
    expect(updateDialog()).not.toBeNull();
  });

  it.each([
    ["do-not-disturb", { offer: offer() }, true],
    ["held back", { offer: offer(), heldBack: true }, false],
    ["automatic updates", { offer: offer(), automaticUpdates: true }, false],
    ["an install running", { offer: offer(), installing: true }, false],
  ])("%s: no dialog", async (_name, props, doNotDisturb) => {
    if (doNotDisturb) applyExternalUiPreferences({ ...useUiPreferences().preferences, streamDoNotDisturb: true });
    await mountNotices(props);
    expect(updateDialog()).toBeNull();
  });

  it("confirming keeps the dialog with the percentage on the button; a failure shows its notice, and the next check offers again", async () => {
    const notices = await mountNotices({ offer: offer() });
    const button = () => document.body.querySelector('[data-action="install-update"]') as HTMLButtonElement;
    button().click();
    expect(notices.emitted("install")).toHaveLength(1);
    for (const [progress, text] of [
      [null, "正在下载并校验…"],
      [24, "正在下载并校验… 24%"],
      [100, "正在下载并校验… 100%"],
    ] as const) {
      await notices.setProps({ installing: true, progress });
      expect(button().textContent?.trim()).toBe(text);
      expect(button().disabled).toBe(true);
    }
    await notices.setProps({ installing: false, progress: null, installError: "更新版本格式无效" });
    expect(updateDialog()).toBeNull();
    expect(failureNotice()?.querySelector('[role="alert"]')?.textContent).toBe("更新版本格式无效");
    (failureNotice()!.querySelector(".dialog-buttons button") as HTMLButtonElement).click();
    expect(notices.emitted("dismissInstallError")).toHaveLength(1);
    await notices.setProps({ installError: null });
    expect(updateDialog()).toBeNull();
    await notices.setProps({ offer: offer() });
    expect(updateDialog()).not.toBeNull();
  });
});
