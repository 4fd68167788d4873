import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";

import LongPeriodIntensityBadge from "./LongPeriodIntensityBadge.vue";

describe("LongPeriodIntensityBadge", () => {
  it("shows the class in its colours with the mode and both title lines", () => {
    const wrapper = mount(LongPeriodIntensityBadge, { props: { value: { from: 2, to: "over" }, mode: "forecast" } });
    const chip = wrapper.get(".chip");
    expect(chip.text()).toBe("2+");
    expect(chip.attributes("style")).toBe("background: #EF700F; color: #23160C;");
    expect(wrapper.findAll(".line").map((line) => line.text())).toEqual(["预估最大长周期", "地震动阶级"]);
    expect(wrapper.attributes("aria-label")).toBe("预估 最大长周期 地震动阶级 2+");
  });

  it("compact: the chip and 长周期 only", () => {
    const wrapper = mount(LongPeriodIntensityBadge, { props: { value: { from: 1, to: 4 }, mode: "observed", compact: true } });
    expect(wrapper.get(".chip").text()).toBe("4");
    expect(wrapper.get(".caption").text()).toBe("长周期");
    expect(wrapper.attributes("aria-label")).toBe("观测 最大长周期 地震动阶级 4");
  });

  it.each([
    ["class 0", { from: 0, to: 0 }],
    ["an invalid range", { from: 3, to: 2 }],
    ["no value", null],
  ])("renders nothing for %s", (_what, value) => {
    const wrapper = mount(LongPeriodIntensityBadge, { props: { value: value as never, mode: "observed" } });
    expect(wrapper.find(".long-period-badge").exists()).toBe(false);
  });
});
