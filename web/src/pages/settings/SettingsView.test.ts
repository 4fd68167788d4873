import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createMemoryHistory, RouterView } from "vue-router";
import { createSettingsRouter } from "./router";

describe("SettingsView", () => {
  it("shows the section the address asks for", async () => {
    const router = createSettingsRouter(createMemoryHistory());
    await router.push("/settings?section=map");
    const wrapper = mount(RouterView, { global: { plugins: [router] } });
    await flushPromises();
    expect(wrapper.get("main.settings").attributes("data-section")).toBe("map");
    expect(wrapper.get("h1").text()).toBe("设置");

    await router.push("/");
    await flushPromises();
    expect(wrapper.get("main.settings").attributes("data-section")).toBe("");
  });
});
