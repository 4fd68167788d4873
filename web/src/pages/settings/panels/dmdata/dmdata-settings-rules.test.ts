import { describe, expect, it } from "vitest";
import { appendTelegramPage, eventIdProblem, HISTORY_TELEGRAM_TYPES, historyErrorText, type HistoryTelegramItem } from "./dmdata-history-rules";
import {
  cardErrorText,
  extraContracts,
  managerErrorText,
  readDmdataUsage,
  refusalText,
  remainingConnections,
  subscriptionOf,
  unsubscribedClasses,
} from "./dmdata-settings-rules";

const usage = (parts: Record<string, unknown> = {}) =>
  readDmdataUsage({
    contracts: [
      { classification: "telegram.earthquake", planName: "地震・津波関連", isValid: true, connectionCounts: 0 },
      { classification: "eew.realtime", planName: "リアルタイム震度", isValid: false, connectionCounts: 0 },
      { classification: "socket.extra", planName: "追加接続", isValid: true, connectionCounts: 2 },
    ],
    sockets: [{ id: 7, status: "open", appName: null, classifications: ["telegram.earthquake"], server: null, start: null, ping: null }],
    connectionLimit: 3,
    contractsError: null,
    socketsError: null,
    updatedAt: "2026-12-15T01:00:00Z",
    ...parts,
  });

describe("DMDATA subscriptions", () => {
  it.each([
    ["telegram.earthquake", "subscribed"],
    ["eew.realtime", "unsubscribed"],
    ["eew.forecast", "unsubscribed"],
  ])("reads %s as %s from read contracts", (classification, expected) => {
    expect(subscriptionOf(usage(), classification)).toBe(expected);
  });

  it("is undetermined without an answer, without contracts or with a contracts error", () => {
    expect(subscriptionOf(null, "eew.realtime")).toBe("unknown");
    expect(subscriptionOf(usage({ contracts: null }), "eew.realtime")).toBe("unknown");
    expect(subscriptionOf(usage({ contractsError: "http_403" }), "eew.realtime")).toBe("unknown");
  });

  it("judges the selection only while no new key is typed", () => {
    const selected = ["eew.realtime", "telegram.earthquake"];
    expect(unsubscribedClasses(selected, usage(), false)).toEqual(["eew.realtime"]);
    expect(unsubscribedClasses(selected, usage(), true)).toEqual([]);
  });

  it("names the missing classes in the refusal", () => {
    expect(refusalText(["eew.realtime"])).toBe("尚未订阅：实时震度（PLUM）。请取消这些分类后重连。");
    expect(refusalText(["eew.forecast", "eew.realtime"])).toBe("尚未订阅：EEW 预报、实时震度（PLUM）。请取消这些分类后重连。");
  });

  it("lists further contracts and the connections left", () => {
    expect(extraContracts(usage()).map((contract) => contract.planName)).toEqual(["追加接続"]);
    expect(remainingConnections(usage())).toBe(2);
    expect(remainingConnections(usage({ connectionLimit: 0 }))).toBe(0);
    expect(remainingConnections(null)).toBeNull();
  });

  it("bounds and filters the usage answer", () => {
    const many = Array.from({ length: 2_000 }, (_, id) => ({ id, classifications: [] }));
    expect(readDmdataUsage({ sockets: [...many, { id: "x" }] })?.sockets).toHaveLength(512);
    expect(readDmdataUsage("nope")).toBeNull();
  });
});

describe("DMDATA error texts", () => {
  it.each([
    ["http_409", "dmdata 的可用连接数已满，正在等待重试。"],
    ["ws_4409", "dmdata 的可用连接数已满。"],
    ["native_required", "请在桌面软件中连接 dmdata。"],
    ["missing_key", "请填写您的 API Key。"],
    ["disconnected", "连接已中断，正在重新连接。"],
    ["something_new", "连接发生异常，请检查 API Key 权限和网络。"],
    ["", "连接发生异常，请检查 API Key 权限和网络。"],
  ])("card: %s", (code, text) => {
    expect(cardErrorText(code)).toBe(text);
  });

  it.each([
    ["http_403", "contracts", false, "无法读取订阅，请检查 API Key 的 contract.list 权限及 IP 限制。"],
    ["http_403", "sockets", false, "无法读取连接列表，请检查 API Key 的 socket.list 权限及 IP 限制。"],
    ["http_403", "close", false, "无法断开连接，请检查 API Key 的 socket.close 权限及 IP 限制。"],
    ["http_429", "contracts", true, "请求受到限流，请稍后刷新。 下方时间为上次查询时间，列表可能已变化。"],
    ["refresh_required", "close", false, "连接列表已失效，请刷新后重新选择。"],
    ["weird", "contracts", false, "操作未完成，请检查网络及 API Key 权限后重试。"],
  ] as const)("manager: %s while %s", (code, operation, before, text) => {
    expect(managerErrorText(code, operation, before)).toBe(text);
  });

  it.each([
    ["http_403", "read", "Key 缺少 telegram.data 或对应分类的读取权限。历史查询权限与 WebSocket 权限分别授权。"],
    ["http_403", "eew-list", "Key 缺少 gd.eew 权限。已有实时连接不受影响。"],
    ["http_403", "telegram-list", "Key 缺少 telegram.list 权限。已有实时连接不受影响。"],
    ["invalid_event_id", "eew-list", "EEW 事件编号应为 14 位数字。"],
    ["history_refresh_required", "read", "这条记录已退出本机缓存，请重新查询列表。"],
    ["http_500", "read", "无法读取这份历史资料，请检查 Key 权限和查询条件。"],
  ] as const)("history: %s while %s", (code, operation, text) => {
    expect(historyErrorText(code, operation)).toBe(text);
  });
});

describe("DMDATA history", () => {
  const item = (id: number): HistoryTelegramItem => ({
    id: `t${id}`,
    classification: "telegram.earthquake",
    format: "xml",
    head: null,
    receivedAt: null,
    xmlReport: null,
  });
  const page = (from: number, count: number) => Array.from({ length: count }, (_, index) => item(from + index));

  it("pages past 200 keep the 200 last loaded, each once", () => {
    let list = page(0, 100);
    list = appendTelegramPage(list, page(100, 100));
    expect(list).toHaveLength(200);
    list = appendTelegramPage(list, [...page(195, 10), ...page(200, 50)]);
    expect(list).toHaveLength(200);
    expect(list[0]!.id).toBe("t50");
    expect(list.at(-1)!.id).toBe("t249");
    expect(new Set(list.map((entry) => entry.id)).size).toBe(200);
  });

  it.each([
    ["", null],
    ["20261214162955", null],
    [" 20261214162955 ", null],
    ["2026121416295", "invalid_event_id"],
    ["2026121416295a", "invalid_event_id"],
  ])("checks the event id %j", (text, expected) => {
    expect(eventIdProblem(text)).toBe(expected);
  });

  it("offers no EEW or realtime types", () => {
    expect(HISTORY_TELEGRAM_TYPES).toContain("VXSE53");
    expect(HISTORY_TELEGRAM_TYPES).toContain("VTSE41");
    expect(HISTORY_TELEGRAM_TYPES.some((type) => ["VXSE43", "VXSE44", "VXSE45", "VXSE47", "VXSE42"].includes(type))).toBe(false);
  });
});
