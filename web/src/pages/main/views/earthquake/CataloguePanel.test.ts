import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { fixtureReport, mergedEvents } from "./information/information-fixtures";
import CataloguePanel from "./CataloguePanel.vue";

const mounted: VueWrapper[] = [];

// Events far apart in place and time, so none merge.
function manyEvents(count: number) {
  return mergedEvents(
    Array.from({ length: count }, (_, i) =>
      fixtureReport("usgs", `us${i}`, { magnitude: 5, latitude: -60 + (i % 120), longitude: -170 + 3 * (i % 110), at: -7200 * i }),
    ),
  );
}

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => mounted.splice(0).forEach((wrapper) => wrapper.unmount()));

describe("the earthquake page's catalogue panel", () => {
  it("draws the first 100 rows and hands the whole list to the information mode", async () => {
    const events = manyEvents(130);
    const wrapper = mount(CataloguePanel, { props: { events } });
    mounted.push(wrapper);
    expect(wrapper.findAll(".catalogue-row").length).toBe(100);
    const all = wrapper.get('[data-test="catalogue-all"]');
    expect(all.text()).toContain(String(events.length));
    await all.trigger("click");
    expect(wrapper.emitted("open-information")).toHaveLength(1);
    expect(wrapper.findAll(".catalogue-row").length).toBe(100);
  });

  it("offers no such button at 100 events or fewer", () => {
    const wrapper = mount(CataloguePanel, { props: { events: manyEvents(100) } });
    mounted.push(wrapper);
    expect(wrapper.find('[data-test="catalogue-all"]').exists()).toBe(false);
  });
  it("selects and expands a clicked row, and collapses it on a second click without selecting again", async () => {
    const events = manyEvents(3);
    const wrapper = mount(CataloguePanel, { props: { events, "onUpdate:expandedId": (id: string | null) => wrapper.setProps({ expandedId: id }) } });
    mounted.push(wrapper);
    const second = () => wrapper.findAll(".catalogue-row__main")[1]!;
    await second().trigger("click");
    expect(wrapper.emitted("select")).toEqual([[events[1]!.id]]);
    expect(wrapper.emitted("update:expandedId")).toEqual([[events[1]!.id]]);
    expect(second().attributes("aria-expanded")).toBe("true");
    await second().trigger("click");
    expect(wrapper.emitted("select")).toHaveLength(1);
    expect(second().attributes("aria-expanded")).toBe("false");
    // The page collapses the row (a click on its map).
    await wrapper.setProps({ expandedId: events[0]!.id });
    expect(wrapper.findAll(".catalogue-row--expanded").map((row) => row.attributes("data-event-id"))).toEqual([events[0]!.id]);
  });
});
