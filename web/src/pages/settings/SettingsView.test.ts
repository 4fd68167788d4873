import { describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia } from "pinia";
import { createMemoryHistory, RouterView } from "vue-router";
import { createSettingsRouter } from "./router";
import { normalizeSettingsSection } from "../../relay/settings-sections";

describe("SettingsView", () => {
  // The first navigation transforms the view's whole module graph (every panel): minutes on a loaded two-core machine.
  it("shows the section the address asks for and rewrites aliases and unknown sections", { timeout: 180_000 }, async () => {
    const router = createSettingsRouter(createMemoryHistory());
    await router.push("/settings?section=map");
    const wrapper = mount(RouterView, { global: { plugins: [router, createPinia()] } });
    await flushPromises();
    expect(wrapper.get(".settings-view").attributes("data-section")).toBe("map");
    expect(wrapper.get("h1").text()).toBe("地图");

    for (const [asked, shown] of [
      ["earthquake", "disasters"],
      ["performance", "accessibility-performance"],
      ["nope", "account"],
    ]) {
      await router.push(`/settings?section=${asked}`);
      await flushPromises();
      expect(wrapper.get(".settings-view").attributes("data-section")).toBe(shown);
      expect(router.currentRoute.value.fullPath).toBe(`/settings?section=${shown}`);
    }
    // The account panel loads on demand: the test ends once it is in, not with its load still on the way.
    await vi.waitFor(() => expect(wrapper.find(".account-view").exists()).toBe(true), { timeout: 60_000 });
    wrapper.unmount();
  });

  it("normalises the fifteen ids", () => {
    expect(
      ["account", "weather-hazards", "ocean-hazards", "earthquake", "performance", "developer", "", null, "ACCOUNT"].map(
        normalizeSettingsSection,
      ),
    ).toEqual(["account", "disasters", "disasters", "disasters", "accessibility-performance", "developer", "account", "account", "account"]);
  });
});
