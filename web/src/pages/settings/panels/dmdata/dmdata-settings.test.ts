import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import type { DmdataStatus } from "@/platform/contracts";
import type { DmdataDelivery } from "@/dmdata/dmdata-types";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";

// The back end's DMDATA actions, answered by action; every call is logged.
const calls: { action: string; input: unknown }[] = [];
const answers = new Map<string, (input: unknown) => unknown>();
vi.mock("@/platform/native", async (original) => ({
  ...(await original<typeof import("@/platform/native")>()),
  dmdataRequest: async (action: string, input: unknown = null) => {
    calls.push({ action, input });
    const answer = answers.get(action);
    if (!answer) throw `unscripted ${action}`;
    return answer(input);
  },
}));

const { defaultDmdataStatus, resetDmdataStore } = await import("@/dmdata/dmdata-store");
const { delivery, VXSE53_XML } = await import("@/dmdata/testing/jma-telegrams");
const { base64Of, encodeGridFile, manyCellMeshes } = await import("@/dmdata/testing/bufr-encoder");
const DmdataSettingsCard = (await import("./DmdataSettingsCard.vue")).default;
const DmdataHistory = (await import("./DmdataHistory.vue")).default;

function status(parts: Partial<DmdataStatus> = {}): DmdataStatus {
  return {
    ...defaultDmdataStatus(),
    config: { enabled: false, region: "auto", classifications: ["telegram.earthquake", "eew.realtime"] },
    hasKey: true,
    credentialRevision: 3,
    ...parts,
  };
}

const USAGE = {
  contracts: [
    { classification: "telegram.earthquake", planName: "地震・津波関連", isValid: true, connectionCounts: 0 },
    { classification: "eew.realtime", planName: "リアルタイム震度", isValid: false, connectionCounts: 0 },
  ],
  sockets: [
    { id: 7, status: "open", appName: "Quorvel", classifications: ["telegram.earthquake"], server: "ws-tokyo", start: null, ping: null },
    { id: 9, status: "open", appName: "Other", classifications: ["eew.forecast"], server: null, start: null, ping: null },
  ],
  connectionLimit: 2,
  contractsError: null,
  socketsError: null,
  updatedAt: "2026-12-15T01:00:00Z",
};

const mounted: VueWrapper[] = [];
async function mountCard(initial: DmdataStatus) {
  answers.set("status", () => initial);
  answers.set("usage", () => USAGE);
  const wrapper = mount(DmdataSettingsCard, { attachTo: document.body });
  mounted.push(wrapper);
  await flushPromises();
  return wrapper;
}
const actions = () => calls.map((call) => call.action);

beforeEach(() => {
  installFakeBackend();
  calls.length = 0;
  answers.clear();
});
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  resetDmdataStore();
  removeFakeBackend();
});

describe("DmdataSettingsCard", () => {
  it("refuses unsubscribed classes before any call, then reconnects with the subscribed ones", async () => {
    const wrapper = await mountCard(status());
    answers.set("connect", (input) => status({ config: { ...(input as { config: DmdataStatus["config"] }).config }, status: "connecting" }));
    expect(actions()).toEqual(["status"]);
    await wrapper.get('[data-action="form"]').trigger("click");
    await flushPromises();
    expect(actions()).toEqual(["status", "usage"]);
    expect(wrapper.get('[data-class="eew.realtime"]').element.parentElement?.textContent).toContain("未订阅");
    expect(wrapper.get('[data-testid="dmdata-unsubscribed"]').text()).toContain("尚未订阅：实时震度（PLUM） 这些分类会导致连接被拒绝。");

    await wrapper.get('[data-action="connect"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="dmdata-refusal"]').text()).toBe("尚未订阅：实时震度（PLUM）。请取消这些分类后重连。");
    expect(actions()).not.toContain("connect");

    await wrapper.get('[data-action="reconnect-subscribed"]').trigger("click");
    await flushPromises();
    const connects = calls.filter((call) => call.action === "connect");
    expect(JSON.stringify(connects.map((call) => call.input))).toBe(
      '[{"config":{"enabled":true,"region":"auto","classifications":["telegram.earthquake"]}}]',
    );
    expect((wrapper.get('[data-class="eew.realtime"]').element as HTMLInputElement).checked).toBe(false);
  });

  it("sends the trimmed key, clears it afterwards and takes the stored form again", async () => {
    const wrapper = await mountCard(status({ hasKey: false, config: { enabled: false, region: "auto", classifications: ["telegram.earthquake"] } }));
    answers.set("connect", () => status({ config: { enabled: true, region: "osaka", classifications: ["telegram.earthquake"] } }));
    await wrapper.get('[data-action="form"]').trigger("click");
    await wrapper.get('[data-field="api-key"]').setValue("  abcdefgh  ");
    await wrapper.get('[data-field="line"]').setValue("osaka");
    await wrapper.get('[data-action="connect"]').trigger("click");
    await flushPromises();
    expect(JSON.stringify(calls.find((call) => call.action === "connect")?.input)).toBe(
      '{"config":{"enabled":true,"region":"osaka","classifications":["telegram.earthquake"]},"apiKey":"abcdefgh"}',
    );
    expect((wrapper.get('[data-field="api-key"]').element as HTMLInputElement).value).toBe("");
    expect(wrapper.get('[data-action="connect"]').text()).toBe("保存并重连");
  });

  it.each([
    ["http_409", "dmdata 的可用连接数已满，正在等待重试。"],
    ["heartbeat_timeout", "连接心跳中断，正在重新连接。"],
    ["teapot", "连接发生异常，请检查 API Key 权限和网络。"],
  ])("shows the status error %s", async (code, text) => {
    const wrapper = await mountCard(status({ status: "reconnecting", error: code, config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] } }));
    expect(wrapper.get('[data-testid="dmdata-error"]').text()).toBe(text);
  });

  it("shows an action's failure by its code", async () => {
    const wrapper = await mountCard(status({ config: { enabled: false, region: "auto", classifications: ["telegram.earthquake"] } }));
    answers.set("connect", () => {
      throw "http_401";
    });
    await wrapper.get('[data-action="form"]').trigger("click");
    await wrapper.get('[data-action="connect"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="dmdata-error"]').text()).toBe("API Key 无效或已失效。");
  });
});

describe("DmdataConnectionManager", () => {
  it("disconnects this application's own socket and closes another only once confirmed", async () => {
    const connected = status({ status: "connected", socketId: 7, connectedHost: "ws-tokyo", received: 12, config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] } });
    const wrapper = await mountCard(connected);
    answers.set("disconnect", () => ({ ...connected, status: "disconnected", socketId: null }));
    answers.set("close_socket", () => connected);
    expect(wrapper.get('[data-testid="dmdata-received"]').text()).toBe("ws-tokyo · 已接收 12 份电文");
    await wrapper.get('[data-action="manager"]').trigger("click");
    await flushPromises();
    expect(wrapper.find('[data-testid="dmdata-received"]').exists()).toBe(false);
    expect(wrapper.get('[data-subscription="eew.realtime"]').text()).toContain("未订阅");
    expect(wrapper.get('[data-subscription="telegram.earthquake"]').text()).toContain("已订阅");

    await wrapper.get('[data-socket="9"] [data-action="close-socket"]').trigger("click");
    expect(wrapper.get('[data-testid="dmdata-confirm-close"]').text()).toContain("断开 Other（ID 9）后，该应用会停止接收这条连接的信息；它可能自动重连。");
    expect(actions()).not.toContain("close_socket");
    await wrapper.get('[data-action="confirm-close"]').trigger("click");
    await flushPromises();
    expect(JSON.stringify(calls.filter((call) => call.action === "close_socket").map((call) => call.input))).toBe('[{"socketId":9}]');

    calls.length = 0;
    await wrapper.get('[data-socket="7"] [data-action="close-socket"]').trigger("click");
    await flushPromises();
    expect(calls.filter((call) => call.action === "disconnect" || call.action === "close_socket")).toEqual([{ action: "disconnect", input: null }]);
  });

  it("reads the usage again on a new credential, and once more when asked during a read", async () => {
    const wrapper = await mountCard(status({ config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] } }));
    await wrapper.get('[data-action="manager"]').trigger("click");
    await flushPromises();
    const usageReads = () => actions().filter((action) => action === "usage").length;
    const before = usageReads();
    // A read held open: two more asks while it runs give one more read after it, not two.
    let release: () => void = () => {};
    answers.set("usage", () => new Promise((resolve) => (release = () => resolve(USAGE))));
    await wrapper.get('[data-action="refresh-usage"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-action="refresh-usage"]').text()).toBe("正在更新…");
    const { applyDmdataStatus } = await import("@/dmdata/dmdata-store");
    applyDmdataStatus(status({ credentialRevision: 4, config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] } }));
    await flushPromises();
    applyDmdataStatus(status({ credentialRevision: 5, config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] } }));
    await flushPromises();
    expect(usageReads()).toBe(before + 1);
    answers.set("usage", () => USAGE);
    release();
    await flushPromises();
    expect(usageReads()).toBe(before + 2);
    expect(wrapper.get('[data-action="refresh-usage"]').text()).toBe("刷新状态");
  });

  it("names the right a 403 lacks and says the list is old after an earlier success", async () => {
    const wrapper = await mountCard(status({ config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] } }));
    await wrapper.get('[data-action="manager"]').trigger("click");
    await flushPromises();
    answers.set("usage", () => {
      throw "http_429";
    });
    await wrapper.get('[data-action="refresh-usage"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="dmdata-manager-error"]').text()).toBe("请求受到限流，请稍后刷新。 下方时间为上次查询时间，列表可能已变化。");
    answers.set("usage", () => ({ ...USAGE, contracts: null, contractsError: "http_403" }));
    await wrapper.get('[data-action="refresh-usage"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="dmdata-manager-error"]').text()).toBe("无法读取订阅，请检查 API Key 的 contract.list 权限及 IP 限制。");
  });
});

describe("DmdataHistory", () => {
  async function mountHistory() {
    answers.set("status", () => status());
    const { useDmdata } = await import("@/dmdata/dmdata-store");
    const user = useDmdata();
    await user.ready;
    const wrapper = mount(DmdataHistory, { attachTo: document.body });
    mounted.push(wrapper);
    return { wrapper, user };
  }

  it("refuses a 13-digit event id without a call", async () => {
    const { wrapper, user } = await mountHistory();
    await wrapper.get('[data-field="history-kind"]').setValue("eew");
    await wrapper.get('[data-field="history-event-id"]').setValue("2026121416295");
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    expect(wrapper.get('[data-testid="history-error"]').text()).toBe("EEW 事件编号应为 14 位数字。");
    expect(actions().filter((action) => action.startsWith("history"))).toEqual([]);
    user.dispose();
  });

  // The list answers the given telegrams; reading one answers its delivery.
  function serveTelegrams(deliveries: readonly DmdataDelivery[]) {
    const byId = new Map(deliveries.map((telegram) => [telegram.id, telegram]));
    answers.set("history_list", () => ({
      items: deliveries.map((telegram) => ({ id: telegram.id, classification: telegram.classification, format: telegram.format, head: telegram.head, receivedAt: telegram.receivedAt, xmlReport: null })),
      nextToken: null,
    }));
    answers.set("history_read", (input) => byId.get((input as { id: string }).id));
  }
  async function readListed(wrapper: VueWrapper, id: string) {
    await wrapper.get(`[data-telegram="${id}"]`).trigger("click");
    await flushPromises();
  }

  it("reads a published intensity telegram and previews its read-out as of its issue time", async () => {
    const { wrapper, user } = await mountHistory();
    serveTelegrams([delivery({ id: "vxse53", type: "VXSE53", xml: VXSE53_XML })]);
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    await readListed(wrapper, "vxse53");
    const preview = wrapper.get('[data-testid="history-preview"]');
    const lines = preview.findAll("p").map((line) => line.text());
    expect(lines[0]).toBe(
      "震源与震度信息。最大震度5弱。本次地震无海啸威胁。震中位于千葉県北西部。深度70千米。震级5点8。震度5弱，千葉県北西部。震度4，東京都２３区。",
    );
    expect(lines[1]).toContain("最大震度ごじゃくを観測する地震がありました。");
    expect(lines[2]).toBe("提示音：VXSE53");
    expect(JSON.stringify(calls.filter((call) => call.action === "history_read").map((call) => call.input))).toBe('[{"id":"vxse53"}]');
    user.dispose();
  });

  it("assembles the estimated-intensity fragments read one after another into the grid", async () => {
    const { wrapper, user } = await mountHistory();
    const file = encodeGridFile({ meshes: manyCellMeshes(600) });
    const third = Math.ceil(file.length / 3);
    const parts = [file.slice(0, third), file.slice(third, 2 * third), file.slice(2 * third)];
    const fragments = parts.map((bytes, index) =>
      delivery({
        id: `ixac41-${index}`,
        type: "IXAC41",
        format: "binary",
        body: base64Of(bytes),
        head: { type: "IXAC41", author: "気象庁", time: "2026-12-14T07:40:00Z", test: false, designation: index === 0 ? null : `RR${String.fromCharCode(64 + index)}` },
      }),
    );
    serveTelegrams(fragments);
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    const PENDING = "推计震度图正在等待其余分片，尚未生成分布图。";
    for (const id of ["ixac41-1", "ixac41-2"]) {
      await readListed(wrapper, id);
      expect(wrapper.get(".dmdata-history__detail").text()).toContain(PENDING);
      expect(wrapper.find('[data-testid="grid-count"]').exists()).toBe(false);
    }
    await readListed(wrapper, "ixac41-0");
    expect(wrapper.get(".dmdata-history__detail").text()).not.toContain(PENDING);
    expect(wrapper.get('[data-testid="grid-count"]').text().startsWith("600 个网格 · ")).toBe(true);
    expect(wrapper.get('[data-testid="history-preview"] p').text()).toBe("推计震度分布图。");
    user.dispose();
  });

  it("drops the answer of a superseded query", async () => {
    const { wrapper, user } = await mountHistory();
    let release: (value: unknown) => void = () => undefined;
    const item = (id: string) => ({ id, classification: "telegram.earthquake", format: "xml", head: { type: "VXSE53", time: "2026-12-15T01:00:00Z" }, receivedAt: null, xmlReport: null });
    answers.set("history_list", () => new Promise((resolve) => (release = resolve)));
    await wrapper.get("form").trigger("submit");
    const first = release;
    answers.set("history_list", () => ({ items: [item("second")], nextToken: null }));
    await wrapper.get("form").trigger("submit");
    await flushPromises();
    first({ items: [item("first")], nextToken: null });
    await flushPromises();
    expect(wrapper.findAll("[data-telegram]").map((button) => button.attributes("data-telegram"))).toEqual(["second"]);
    expect(wrapper.get("[data-telegram]").text()).toContain("震源与震度信息");
    user.dispose();
  });
});
