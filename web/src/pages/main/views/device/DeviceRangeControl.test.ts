import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import DeviceRangeControl from "./DeviceRangeControl.vue";

describe("DeviceRangeControl", () => {
  it.each([
    [5, 0, 10, "50%"],
    [-3, 0, 10, "0%"],
    [12, 0, 10, "100%"],
    [3, 3, 3, "0%"],
  ])("fills %d of %d–%d as %s and reports a moved value", async (value, min, max, filled) => {
    const wrapper = mount(DeviceRangeControl, { props: { label: "L", modelValue: value, min, max, display: "shown" } });
    const input = wrapper.get("input");
    expect(input.attributes("style")).toContain(`--range-filled: ${filled}`);
    expect(wrapper.get("output").text()).toBe("shown");
    input.element.value = String(min);
    await input.trigger("input");
    expect(wrapper.emitted("update:modelValue")).toEqual([[min]]);
  });
});
