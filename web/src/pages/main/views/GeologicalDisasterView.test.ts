import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { defineComponent, h } from "vue";
import { RouterView } from "vue-router";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import { useDashboardStore } from "@/stores/dashboard";
import { fixtureReport, mergedEvents } from "./earthquake/information/information-fixtures";
import GeologicalDisasterView from "./GeologicalDisasterView.vue";

const mounted: VueWrapper[] = [];

const events = mergedEvents([
  fixtureReport("usgs", "us7000abcd", { place: "Fiji region", magnitude: 6.1, latitude: -17.9, longitude: -178.4, depthKm: 560 }),
  fixtureReport("emsc", "20261214_0000123", { place: "FIJI ISLANDS REGION", magnitude: 6.0, latitude: -17.95, longitude: -178.5, depthKm: 570, at: 3 }),
  fixtureReport("cenc", "cc1", { place: "四川甘孜州泸定县", latitude: 29.6, longitude: 102.1, at: -3600 }),
]);
const fiji = events.find((event) => event.reports.length === 2)!;

async function mountAt(path: string, { guideDone = true } = {}): Promise<{ wrapper: VueWrapper; router: Router }> {
  if (guideDone) localStorage.setItem(LOCAL_STORAGE.geologicalGuideCompleted, "1");
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/", component: defineComponent({ render: () => h("p", "home") }) },
      { path: "/disasters/earthquake", component: GeologicalDisasterView },
    ],
  });
  await router.push(path);
  await router.isReady();
  const App = defineComponent({ render: () => h(RouterView) });
  const wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body });
  mounted.push(wrapper);
  await flushPromises();
  return { wrapper, router };
}

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  useDashboardStore().earthquakeCatalogueEvents = events;
});

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  localStorage.clear();
});

const listShown = (wrapper: VueWrapper) => (wrapper.find(".information-list").element as HTMLElement).style.display !== "none";

describe("the earthquake page's information mode", () => {
  it("opens the merged event from eq- and a USGS report id, the list mounted but hidden", async () => {
    const { wrapper } = await mountAt("/disasters/earthquake?event=eq-usgs-us7000abcd");
    expect(wrapper.find(".information-detail").attributes("data-event-id")).toBe(fiji.id);
    expect(wrapper.find(".detail-hero h1").text()).toBe("Fiji region");
    expect(wrapper.find(".information-detail__archive").text()).toBe("地震档案 us7000abcd");
    expect(wrapper.findAll(".detail-table tbody tr").map((row) => row.attributes("data-report"))).toEqual(["usgs-us7000abcd", "emsc-20261214_0000123"]);
    expect(wrapper.find("[data-metric=magnitude-range]").text()).toBe("6 – 6.1");
    expect(wrapper.find("[data-testid=cached-notice]").exists()).toBe(false);
    expect(wrapper.find(".information-list").exists()).toBe(true);
    expect(listShown(wrapper)).toBe(false);
  });

  it("keeps showing an event that left the catalogue, with the cached notice", async () => {
    const { wrapper } = await mountAt(`/disasters/earthquake?view=information&event=${fiji.id}`);
    expect(wrapper.find("[data-testid=cached-notice]").exists()).toBe(false);
    useDashboardStore().earthquakeCatalogueEvents = events.filter((event) => event !== fiji);
    await flushPromises();
    expect(wrapper.find(".detail-hero h1").text()).toBe("Fiji region");
    expect(wrapper.find("[data-testid=cached-notice]").text()).toBe("此事件已离开当前目录，正在显示本次打开时保存的报告。");
  });

  it.each([
    ["connecting", "正在查找地震报告", "各来源正在同步，报告到达后将自动展开。"],
    ["connected", "当前目录中没有这场地震", "报告可能已移出来源的覆盖范围，或对应来源已关闭。"],
  ] as const)("names an event it cannot find while the catalogue is %s", async (state, heading, text) => {
    useDashboardStore().earthquakeCatalogueConnectionState = state;
    const { wrapper, router } = await mountAt("/disasters/earthquake?event=eq-usgs-gone");
    expect(wrapper.find(".geology-not-found h1").text()).toBe(heading);
    expect(wrapper.find(".geology-not-found p").text()).toBe(text);
    await wrapper.find(".geology-not-found button").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/disasters/earthquake?view=information");
    expect(listShown(wrapper)).toBe(true);
  });

  it("goes from the list to a detail and back, and between the modes", async () => {
    const { wrapper, router } = await mountAt("/disasters/earthquake?view=information");
    expect(wrapper.findAll(".information-row").map((row) => row.find(".information-row__place").text())).toEqual(["Fiji region", "四川甘孜州泸定县"]);
    expect(wrapper.find("[data-counter=merged]").text()).toBe("1 场多源汇合");
    await wrapper.find(`.information-row[data-event-id="${fiji.id}"]`).trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.query).toEqual({ view: "information", event: fiji.id });
    await wrapper.find(".information-detail__back").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/disasters/earthquake?view=information");
    expect(document.activeElement?.getAttribute("data-mode")).toBe("information");
    await wrapper.find("[data-mode=realtime]").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/disasters/earthquake");
    expect(wrapper.find(".catalogue-panel").exists()).toBe(true);
    expect(wrapper.find(".geology-information").exists()).toBe(false);
  });

  it.each([
    ["dmdata", "", ".dmdata-information"],
    ["eew", `&event=${"eq-usgs-us7000abcd"}`, ".eew-history"],
    ["ground-motion", "&event=eq-usgs-gone", ".geology-not-found"],
  ])("gives category %s%s its place in the order", async (category, event, selector) => {
    const { wrapper } = await mountAt(`/disasters/earthquake?view=information&category=${category}${event}`);
    expect(wrapper.find(selector).exists()).toBe(true);
    expect(wrapper.find(".information-detail").exists()).toBe(false);
    expect(listShown(wrapper)).toBe(false);
  });
});

describe("the page tutorial", () => {
  it("starts on the bare address once, and skipping stores it and returns focus", async () => {
    const { wrapper, router } = await mountAt("/disasters/earthquake", { guideDone: false });
    await expect.poll(() => document.querySelector("[data-guide-step]")?.getAttribute("data-guide-step") ?? null).toBe("1");
    expect(document.querySelector(".guide .title")?.textContent).toBe("从实时观测开始");
    (document.querySelector("[data-action=next]") as HTMLButtonElement).click();
    await expect.poll(() => document.querySelector("[data-guide-step]")?.getAttribute("data-guide-step") ?? null).toBe("2");
    (document.querySelector("[data-action=skip]") as HTMLButtonElement).click();
    await expect.poll(() => document.querySelector("[data-guide-step]")).toBeNull();
    expect(localStorage.getItem(LOCAL_STORAGE.geologicalGuideCompleted)).toBe("1");
    expect(router.currentRoute.value.fullPath).toBe("/disasters/earthquake");
    expect(document.activeElement?.getAttribute("data-action")).toBe("geology-guide");
    wrapper.unmount();
    mounted.splice(0);
    await mountAt("/disasters/earthquake", { guideDone: false });
    await flushPromises();
    expect(document.querySelector("[data-guide-step]")).toBeNull();
  });

  it("does not start on an address with a query", async () => {
    await mountAt("/disasters/earthquake?view=information", { guideDone: false });
    await flushPromises();
    expect(document.querySelector("[data-guide-step]")).toBeNull();
  });
});
