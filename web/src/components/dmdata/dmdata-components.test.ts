import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { mount } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyDmdataStatus, defaultDmdataStatus, ingestDmdataTelegram, resetDmdataStore } from "@/dmdata/dmdata-store";
import { readDmdataReport } from "@/dmdata/report-reader";
import { delivery, eewDelivery } from "@/dmdata/testing/jma-telegrams";
import DmdataInformation from "./DmdataInformation.vue";
import DmdataReportDetail from "./DmdataReportDetail.vue";

beforeEach(() => vi.stubGlobal("DOMParser", XmlDomParser));
afterEach(() => {
  resetDmdataStore();
  vi.unstubAllGlobals();
});

describe("DmdataReportDetail", () => {
  it("shows a refused telegram's error and its raw body as text", async () => {
    const body = '<!DOCTYPE x [<!ENTITY a "b">]><Report><script>alert(1)</script></Report>';
    const wrapper = mount(DmdataReportDetail, { props: { report: readDmdataReport(delivery({ xml: body })) } });
    expect(wrapper.findAll(".dmdata-detail__notice").map((notice) => notice.text())).toEqual(["电文包含不支持的 XML 声明"]);
    const raw = wrapper.get("[data-testid=raw-telegram]");
    (raw.element as HTMLDetailsElement).open = true;
    await raw.trigger("toggle");
    expect(wrapper.get(".dmdata-detail__raw").text()).toBe(body);
    expect(wrapper.find("script").exists()).toBe(false);
  });

  it("titles a forecast's table and names a drill", () => {
    const report = readDmdataReport(eewDelivery({ type: "VXSE45", status: "訓練", maximumTo: "over" }));
    const wrapper = mount(DmdataReportDetail, { props: { report } });
    expect(wrapper.get(".dmdata-detail__subtitle").text()).toBe("预估震度 · JMA");
    expect(wrapper.get(".dmdata-detail__maximum").text()).toBe("最大震度 5- 以上 · 最大长周期等级 未知");
    expect(wrapper.findAll(".dmdata-detail__notice").map((notice) => notice.text())).toEqual(["训练／测试信息，不作为实况警报。"]);
    // A drill has no catalogue entry, but its hypocentre is still shown.
    expect(report.catalogue).toBeNull();
    expect(wrapper.findAll(".dmdata-detail__fact").map((fact) => fact.text().replace(/\s+/g, ""))).toEqual([
      "震中千葉県北西部",
      "震级M5.8",
      "深度70km",
      "最大震度5-以上",
    ]);
  });
});

describe("DmdataInformation", () => {
  it("asks to connect while DMDATA is off, then lists and filters what arrives", async () => {
    const wrapper = mount(DmdataInformation);
    expect(wrapper.get(".dmdata-information__empty").text()).toBe("请先在「观测与信息」中连接 dmdata。");
    expect(wrapper.get("[data-testid=dmdata-badge]").text()).toBe("连接未就绪");
    applyDmdataStatus({ ...defaultDmdataStatus(), config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] }, hasKey: true, credentialRevision: 1, status: "connected" });
    ingestDmdataTelegram(delivery({ id: "quake" }), { live: true });
    ingestDmdataTelegram(eewDelivery({ infoType: "取消" }, "cancel"), { live: true });
    await wrapper.vm.$nextTick();
    expect(wrapper.get("[data-testid=dmdata-badge]").text()).toBe("接收中");
    expect(wrapper.findAll(".dmdata-information__item-title").map((title) => title.text())).toEqual(["震源与震度信息", "紧急地震速报（预报）"]);
    expect(wrapper.get("[data-report-id=cancel] .dmdata-information__tag").text()).toBe("取消");
    await wrapper.get("[data-filter=eew]").trigger("click");
    expect(wrapper.findAll(".dmdata-information__item").map((item) => item.attributes("data-report-id"))).toEqual(["cancel"]);
    await wrapper.get("[data-filter=tsunami]").trigger("click");
    expect(wrapper.get(".dmdata-information__empty").text()).toBe("等待接收所选类型的信息。");
    wrapper.unmount();
  });
});
