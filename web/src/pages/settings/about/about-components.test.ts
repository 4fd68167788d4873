import { describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { mount } from "@vue/test-utils";
import { createPinia } from "pinia";
import type { Router } from "vue-router";
import { QUICK_START_PREVIEW_EVENT } from "@/platform/storage-inventory";
import { runSettingsRelayMethod } from "@/relay/settings-relay-methods";
import ClearDataDialog from "./ClearDataDialog.vue";
import HydrogenStructure from "./HydrogenStructure.vue";

describe("HydrogenStructure", () => {
  it("gives every figure on a page its own gradient", () => {
    const page = mount(defineComponent({ render: () => h("div", [h(HydrogenStructure), h(HydrogenStructure)]) }), { attachTo: document.body });
    const ids = page.findAll("linearGradient").map((gradient) => gradient.attributes("id"));
    const strokes = page.findAll(".hydrogen-shell").map((shell) => shell.attributes("stroke"));
    expect(new Set(ids).size).toBe(2);
    expect(strokes).toEqual(ids.map((id) => `url(#${id})`));
    expect(page.find("svg").attributes("viewBox")).toBe("0 0 460 280");
    page.unmount();
  });
});

describe("ClearDataDialog", () => {
  it.each([
    ["清除", true],
    ["清除 ", false],
    ["清除。", false],
    ["", false],
    ["CLEAR", false],
  ])("confirms %j only when it is the word exactly: %s", async (typed, enabled) => {
    const dialog = mount(ClearDataDialog, { props: { clearing: false }, attachTo: document.body });
    expect(dialog.find('[data-action="confirm"]').exists()).toBe(false);
    await dialog.get('[data-action="continue"]').trigger("click");
    await dialog.get("#clear-data-word").setValue(typed);
    expect(dialog.get('[data-action="confirm"]').attributes("disabled")).toBe(enabled ? undefined : "");
    await dialog.get('[data-action="confirm"]').trigger("click");
    expect(dialog.emitted("confirm")?.length ?? 0).toBe(enabled ? 1 : 0);
    dialog.unmount();
  });

  it("refuses every way out while clearing", async () => {
    const dialog = mount(ClearDataDialog, { props: { clearing: true }, attachTo: document.body });
    await dialog.get(".modal-panel").trigger("keydown", { key: "Escape" });
    await dialog.get(".modal-backdrop").trigger("click");
    expect(dialog.get('[data-action="cancel"]').attributes("disabled")).toBe("");
    expect(dialog.emitted("close")).toBeUndefined();
    dialog.unmount();
  });
});

describe("the quick start asked for by the settings window", () => {
  it("reaches the main window's page as its window event", async () => {
    let heard = 0;
    const listener = () => (heard += 1);
    window.addEventListener(QUICK_START_PREVIEW_EVENT, listener);
    await expect(runSettingsRelayMethod({ pinia: createPinia(), router: {} as Router }, "quick-start", null)).resolves.toBeNull();
    window.removeEventListener(QUICK_START_PREVIEW_EVENT, listener);
    expect(heard).toBe(1);
  });
});
