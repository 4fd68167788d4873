// The archive view in Web Preview: the history requests go out with fetch,
// answered here by address.
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import AppSelect from "@/components/AppSelect.vue";
import { clearPendingEewHistoryReplay, pendingEewHistoryReplay, setEewHistoryReplayStarter } from "@/eew/history/eew-history-replay-request";
import type { EewHistoryReplay } from "@/eew/history/eew-history-replay";
import { DATE_TIME_WITH_SECONDS, formatDateTime } from "@/i18n/text-tables";
import EewHistoryArchive from "./EewHistoryArchive.vue";

// Times show in the machine's own zone.
const local = (iso: string) => formatDateTime(Date.parse(iso), DATE_TIME_WITH_SECONDS);

const HEX = "0123456789abcdef0123456789abcdef";
const CHINA = "https://api.quorvel.com/api/v1/";
const JAPAN = "https://eew-history.dmdata.jp/";

type Answer = { status?: number; body: string } | (() => Promise<Response>);

let answers: Record<string, Answer[]>;
let asked: string[];

function answer(url: string, ...list: Answer[]) {
  answers[url] = [...(answers[url] ?? []), ...list];
}

beforeEach(() => {
  answers = {};
  asked = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    asked.push(url);
    const next = answers[url]?.shift();
    if (!next) return new Response("missing", { status: 404 });
    if (typeof next === "function") return next();
    init.signal?.throwIfAborted();
    return new Response(next.body, { status: next.status ?? 200 });
  });
});

let wrapper: VueWrapper | null = null;

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  setEewHistoryReplayStarter(null);
  clearPendingEewHistoryReplay();
  vi.unstubAllGlobals();
});

const latest = {
  id: "r2",
  revision: 2,
  issuedAt: "2024-02-10T02:00:20Z",
  originAt: "2024-02-10T02:00:00Z",
  epicenter: "四川泸定",
  latitude: 29.6,
  longitude: 102.1,
  depthKm: 12,
  magnitude: 5.1,
  maxIntensity: "6",
  isCancelled: false,
  isFinal: true,
  isTest: false,
};
const chinaList = JSON.stringify({
  items: [{ id: HEX, source: "sc", sourceEventId: "sc-2024-1", reportCount: 3, originAt: "2024-02-10T02:00:00Z", missingRevisions: [], latest }],
  total: 1,
});
const chinaEvent = JSON.stringify({
  id: HEX,
  source: "sc",
  reports: [
    { ...latest, id: "r1", revision: 1, issuedAt: "2024-02-10T02:00:10Z", isFinal: false, rawUrl: "/api/v1/deliveries/41/raw" },
    { ...latest, id: "r3", revision: 3, issuedAt: "2024-02-10T02:00:30Z", rawUrl: "/api/v1/deliveries/43/raw" },
  ],
});

async function open() {
  wrapper = mount(EewHistoryArchive, { attachTo: document.body });
  await vi.waitFor(() => expect(wrapper!.find(".eew-history__status").exists()).toBe(false));
  await flushPromises();
  return wrapper;
}

const texts = (view: VueWrapper, selector: string) => view.findAll(selector).map((element) => element.text());

describe("the EEW history archive", () => {
  it("queries on mount and shows the list rows", async () => {
    answer(`${CHINA}events?page=1&limit=30`, { body: chinaList });
    const view = await open();
    expect(texts(view, ".eew-history__total")).toEqual(["1 场事件"]);
    const row = ["place", "time", "source", "count", "magnitude", "word"].map((part) => texts(view, `.eew-history__row-${part}`)[0]);
    expect(row).toEqual(["四川泸定", local("2024-02-10T02:00:00Z"), "四川省地震局", "3 份报文", "M5.1", "最终报"]);
    expect(texts(view, ".eew-history__note")).toEqual(["归档仅包含服务实际接收到的报文；缺报会标注，未收录不等于没有发布。"]);
  });

  it("shows a Web Preview 503 with its status and repeats the query on 重试", async () => {
    answer(`${CHINA}events?page=1&limit=30`, { status: 503, body: "busy" }, { body: chinaList });
    const view = await open();
    expect(texts(view, ".eew-history__error span")).toEqual(["历史 EEW 查询失败（503）"]);
    await view.find(".eew-history__retry").trigger("click");
    await vi.waitFor(() => expect(texts(view, ".eew-history__row-place")).toEqual(["四川泸定"]));
    expect(view.find(".eew-history__error").exists()).toBe(false);
  });

  it("opens an event with its issues, names the missing one and reads a raw text", async () => {
    answer(`${CHINA}events?page=1&limit=30`, { body: chinaList });
    answer(`${CHINA}events/${HEX}`, { body: chinaEvent });
    answer(`${CHINA}deliveries/43/raw`, { body: "RAW 43" });
    const view = await open();
    await view.find(".eew-history__row").trigger("click");
    await vi.waitFor(() => expect(view.findAll(".eew-history__issue")).toHaveLength(2));
    expect(texts(view, ".eew-history__missing")).toEqual(["缺少第 2 报"]);
    expect(texts(view, ".eew-history__event-meta")).toEqual([`四川省地震局 · sc-2024-1 · ${local("2024-02-10T02:00:00Z")}`]);
    expect(texts(view, ".eew-history__issue-word")).toEqual(["第 1 报", "最终报"]);
    expect(texts(view, ".eew-history__table th").at(5)).toBe("预估烈度");
    await view.findAll(".eew-history__raw-button")[1]!.trigger("click");
    await vi.waitFor(() => expect(texts(view, ".eew-history__raw pre")).toEqual(["RAW 43"]));
    expect(texts(view, ".eew-history__raw summary")).toEqual(["原始报文"]);
  });

  it("shows a JMA cancellation without origin with the previous epicentre and magnitude", async () => {
    const row = (cells: string[]) => `<tr class="hover-selecting">${cells.map((cell) => `<td>${cell}</td>`).join("")}</tr>`;
    answer(`${CHINA}events?page=1&limit=30`, { body: chinaList });
    answer(`${JAPAN}`, { body: `<table>${row(["", "20240101161009", "", "3", "", "2024/01/01 16:10:09", "石川県能登地方", "37.5", "137.2", "10", "7.6", "震度7"])}</table>` });
    answer(`${JAPAN}20240101161009`, {
      body: `<table>${row(["1", "2024/01/01 16:10:20", "", "", "2024/01/01 16:10:09", "石川県能登地方", "37.5", "137.2", "10", "7.6", "震度7"])}${row(["3", "2024/01/01 16:12:00", "取消", "", "", "", "", "", "", "", ""])}</table>`,
    });
    const view = await open();
    (view.findComponent(AppSelect) as unknown as VueWrapper).vm.$emit("update:modelValue", "jma");
    await view.find("form").trigger("submit");
    await vi.waitFor(() => expect(texts(view, ".eew-history__row-place")).toEqual(["石川県能登地方"]));
    expect(texts(view, ".eew-history__note")).toEqual(["当前显示日本最近 1000 场事件。选择月份可查询更早记录。"]);
    await view.find(".eew-history__row").trigger("click");
    await vi.waitFor(() => expect(view.findAll(".eew-history__issue")).toHaveLength(2));
    const cancellation = view.findAll(".eew-history__issue")[1]!;
    expect(texts(cancellation as unknown as VueWrapper, "td").slice(0, 6)).toEqual(["取消", local("2024-01-01T07:12:00Z"), "石川県能登地方", "M7.6", "10 km", "7"]);
    expect(texts(view, ".eew-history__missing")).toEqual(["缺少第 2 报"]);
    expect(texts(view, ".eew-history__table th").at(5)).toBe("预估震度");
  });

  it("hands the converted event to the installed starter, and shows a conversion failure", async () => {
    const replays: EewHistoryReplay[] = [];
    setEewHistoryReplayStarter((replay) => replays.push(replay));
    answer(`${CHINA}events?page=1&limit=30`, { body: chinaList });
    answer(`${CHINA}events/${HEX}`, { body: chinaEvent }, { body: JSON.stringify({ id: HEX, reports: [{ revision: 1, issuedAt: "2024-02-10T02:00:10Z" }] }) });
    const view = await open();
    await view.find(".eew-history__row").trigger("click");
    await vi.waitFor(() => expect(view.find(".eew-history__replay").attributes("disabled")).toBeUndefined());
    await view.find(".eew-history__replay").trigger("click");
    expect(replays.map((replay) => [replay.event.id, replay.frames.length])).toEqual([[`history-sc-${HEX}`, 2]]);
    expect(pendingEewHistoryReplay.value).toBe(replays[0]);
    expect(view.emitted("replayStarted")).toHaveLength(1);

    await view.find(".eew-history__back").trigger("click");
    await view.find(".eew-history__row").trigger("click");
    await vi.waitFor(() => expect(view.findAll(".eew-history__issue")).toHaveLength(1));
    await view.find(".eew-history__replay").trigger("click");
    expect(texts(view, ".eew-history__error span")).toEqual(["报文缺少发震时间或坐标，暂不能在地图回放"]);
    expect(replays).toHaveLength(1);
  });

  it("cancels the running query when the view is left", async () => {
    let aborted = false;
    answer(`${CHINA}events?page=1&limit=30`, () => new Promise<Response>(() => undefined));
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
      asked.push(url);
      init.signal!.addEventListener("abort", () => (aborted = true));
      return new Promise<Response>(() => undefined);
    });
    wrapper = mount(EewHistoryArchive);
    await vi.waitFor(() => expect(asked).toHaveLength(1));
    expect(texts(wrapper, ".eew-history__status")).toEqual(["正在查询历史 EEW…"]);
    wrapper.unmount();
    wrapper = null;
    expect(aborted).toBe(true);
  });
});
