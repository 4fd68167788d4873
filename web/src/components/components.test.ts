import { afterEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import AppCheckbox from "./AppCheckbox.vue";
import AppLogo from "./AppLogo.vue";
import AppSidebar from "./shell/AppSidebar.vue";
import FpsCounterOverlay from "./shell/FpsCounterOverlay.vue";
import { useAttentionStore } from "@/stores/attention";
import { resetUiPreferencesMirror, useUiPreferences } from "@/preferences/ui-preferences";

afterEach(() => {
  vi.unstubAllGlobals();
  resetUiPreferencesMirror();
});

describe("AppCheckbox", () => {
  it("reads 切换选项 without a label, else its label; both halves drive the value", async () => {
    const plain = mount(AppCheckbox, { props: { modelValue: false } });
    expect(plain.get('[role="switch"]').attributes("aria-label")).toBe("切换选项");
    expect(plain.get('[role="switch"]').attributes("aria-checked")).toBe("false");
    await plain.get('[role="switch"]').trigger("click");
    await plain.get('input[type="checkbox"]').setValue(true);
    expect(plain.emitted("update:modelValue")).toEqual([[true], [true]]);

    const labelled = mount(AppCheckbox, { props: { modelValue: true }, attrs: { "aria-label": "声音" } });
    expect(labelled.get('[role="switch"]').attributes("aria-label")).toBe("声音");
    expect(labelled.get('[role="switch"]').attributes("aria-checked")).toBe("true");
    const named = mount(AppCheckbox, { props: { modelValue: true, ariaLabel: "震动", disabled: true } });
    expect(named.get('[role="switch"]').attributes("aria-label")).toBe("震动");
    expect(named.get('[role="switch"]').attributes("disabled")).toBeDefined();
  });
});

describe("AppLogo", () => {
  it("follows the logo style unless a variant is given", async () => {
    const { preferences } = useUiPreferences();
    const free = mount(AppLogo);
    const fixed = mount(AppLogo, { props: { variant: "line", alt: "雀维天气" } });
    expect(free.attributes("data-logo-style")).toBe("color");
    expect(free.attributes("aria-hidden")).toBe("true");
    expect(fixed.attributes("role")).toBe("img");
    (preferences as { logoStyle: string }).logoStyle = "line";
    await free.vm.$nextTick();
    expect(free.attributes("data-logo-style")).toBe("line");
    (preferences as { logoStyle: string }).logoStyle = "color";
    await fixed.vm.$nextTick();
    expect(fixed.attributes("data-logo-style")).toBe("line");
  });
});

describe("FpsCounterOverlay", () => {
  it("shows 49 as fair after half a second of frames 1000/49 ms apart", async () => {
    let now = 0;
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(performance, "now").mockImplementation(() => now);
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const counter = mount(FpsCounterOverlay);
    expect(counter.get(".counter-value").text()).toBe("—");
    expect(counter.classes()).toContain("good");
    for (let i = 1; i <= 25; i++) {
      now = (i * 1000) / 49;
      frames.shift()!(now);
    }
    await counter.vm.$nextTick();
    expect(counter.get(".counter-value").text()).toBe("49");
    expect(counter.classes()).toContain("fair");
    counter.unmount();
  });
});

describe("AppSidebar", () => {
  it("shows the strongest indicator as a dot and in the entry's label", async () => {
    setActivePinia(createPinia());
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/:any(.*)*", component: { template: "<div />" } }] });
    await router.push("/");
    const sidebar = mount(AppSidebar, { props: { compact: false }, global: { plugins: [router] } });
    const attention = useAttentionStore();
    attention.raise("earthquake", "caution", "有新的地震预报");
    attention.raise("earthquake", "critical", "有新的地震警报");
    await sidebar.vm.$nextTick();
    const entry = sidebar.get('[data-nav="/disasters/earthquake"]');
    expect(entry.attributes("aria-label")).toBe("地质灾害 · 有新的地震警报");
    expect(entry.get(".attention-dot").attributes("data-tone")).toBe("critical");
    expect(sidebar.findAll(".attention-dot")).toHaveLength(1);
    expect(sidebar.findAll(".sidebar-entries a")).toHaveLength(8);
  });
});
