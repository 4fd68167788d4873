import { describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { mount } from "@vue/test-utils";
import StartupLoadingScreen from "./StartupLoadingScreen.vue";

// The logo as a plain element the test finishes by hand.
const LogoStub = defineComponent({ name: "StartupLogo", emits: ["finished"], setup: () => () => h("div", { class: "logo-stub" }) });
const stubs = { StartupLogo: LogoStub, WindowTitlebar: true };

describe("StartupLoadingScreen", () => {
  it.each([
    [0, 0, "0"],
    [3, 0, "0"],
    [1, 3, "33"],
    [2, 3, "67"],
    [5, 5, "100"],
  ])("shows %d of %d done as %s %%", (completed, total, shown) => {
    const screen = mount(StartupLoadingScreen, { props: { completed, total, startReady: false }, global: { stubs } });
    expect(screen.get("[role=progressbar]").attributes("aria-valuenow")).toBe(shown);
    expect(screen.get(".percent").text()).toBe(`${shown}%`);
    screen.unmount();
  });

  it.each([
    ["the start", "logo"],
    ["the logo", "start"],
  ])("is ready once both are through, when %s finishes first", async (_first, last) => {
    const screen = mount(StartupLoadingScreen, { props: { completed: 1, total: 2, startReady: false }, global: { stubs } });
    const finishStart = () => screen.setProps({ startReady: true, completed: 2 });
    const finishLogo = async () => {
      screen.getComponent(LogoStub).vm.$emit("finished");
      await screen.vm.$nextTick();
    };
    await (last === "logo" ? finishStart() : finishLogo());
    expect(screen.emitted("ready")).toBeUndefined();
    await (last === "logo" ? finishLogo() : finishStart());
    expect(screen.emitted("ready")).toHaveLength(1);
    screen.unmount();
  });
});
