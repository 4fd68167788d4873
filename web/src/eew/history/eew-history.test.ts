import { afterAll, describe, expect, it } from "vitest";
import { loadLocale, translateText, type TextKey } from "@/i18n/text-tables";
import zhCN from "@/i18n/tables/zh-CN";
import { TextError } from "@/i18n/text-error";
import { japanIntensity, japanNumber, japanTime, parseJapanEventList } from "./eew-history-japan";
import { EEW_HISTORY_FAILURES, EEW_HISTORY_SOURCES, loadEewHistoryEvent, loadEewHistoryRaw, monthRange, searchEewHistory } from "./eew-history";
import { candidateScore, eewHistoryReplay, UNKNOWN_REPLAY_PLACE, findEewHistoryFrames } from "./eew-history-replay";
import { eewHistoryFailureText } from "./eew-history-texts";
import type { EewHistoryEvent, EewHistoryIssue, EewHistoryRequest } from "./eew-history-types";

interface Sent {
  provider: string;
  path: string;
  query: string;
}

// A history service answering by "<provider> <path>"; every request is recorded.
function service(answers: Record<string, string | ((query: string) => string)>) {
  const sent: Sent[] = [];
  const request: EewHistoryRequest = async (provider, path, query) => {
    sent.push({ provider, path, query });
    const answer = answers[`${provider} ${path}`];
    if (answer === undefined) throw new Error(`unexpected ${provider} ${path}`);
    return typeof answer === "function" ? answer(query) : answer;
  };
  return { sent, request };
}

const failure = async (promise: Promise<unknown>) => {
  try {
    await promise;
  } catch (reason) {
    return reason instanceof Error ? reason.message : String(reason);
  }
  return "no failure";
};

const row = (cells: string[], className = "hover-selecting") => `<tr class="${className}">${cells.map((cell) => `<td>${cell}</td>`).join("")}</tr>`;
const page = (...rows: string[]) => `<html><body><table><tr><th>#</th></tr>${rows.join("")}</table><script>window.ran = true</script></body></html>`;

// An event page row: number, issue time, kind, class, then origin, epicentre, latitude, longitude, depth, magnitude, intensity.
const issueRow = (number: string, issued: string, fields: string[], kind = "予報") => row([number, issued, kind, "", ...fields]);

describe("Japanese cells", () => {
  it.each([
    ["３５．７", 35.7],
    [" N 35.7 ", 35.7],
    ["深さ １０ km", 10],
    ["不明", null],
    ["---", null],
    ["Unknown", null],
    ["", null],
    ["M-0.5", -0.5],
  ])("reads the number of %j as %j", (text, expected) => {
    expect(japanNumber(text)).toBe(expected);
  });

  it.each([
    ["2024/01/01 16:10:09", "2024-01-01T07:10:09.000Z"],
    ["２０２４-０１-０２T０８:００:００", "2024-01-01T23:00:00.000Z"],
    ["2024/02/30 00:00:00", null],
    ["2024/01/01 16:10", null],
    ["不明", null],
  ])("reads the time %j as Japan time %j", (text, expected) => {
    expect(japanTime(text)).toBe(expected);
  });

  it.each([
    ["震度５弱", "5-"],
    ["震度6強", "6+"],
    ["最大震度 7", "7"],
    ["4", "4"],
    ["震度不明", null],
    ["M5", null],
  ])("reads the intensity of %j as %j", (text, expected) => {
    expect(japanIntensity(text)).toBe(expected);
  });
});

describe("Japanese pages", () => {
  const list = page(
    row(["1", "20240101161009", "2024/01/01 16:10:30", "５", "", "2024/01/01 16:10:09", "石川県能登地方", "37.5", "137.2", "10km", "7.6", "震度7", "最終報"]),
    row(["2", "20240102080000", "", "2", "", "不明", "---", "", "", "", "", "", "取消"]),
    row(["3", "2024010", "", "1", "", "", "", "", "", "", "", ""]),
    row(["4", "20240103000000", "", "1"]),
    row(["5", "20240104000000", "", "1", "", "", "", "", "", "", "", ""], "other"),
    row(["6", "20240105000000", "", "1", "", "2024/01/05 00:00:00", "茨城県南部", "36", "140", "50", "4.0", "震度3", "訓練"]),
  );

  it("reads event rows of the month list with their latest issue and flags", () => {
    const events = parseJapanEventList(list);
    expect(events.map((event) => [event.id, event.reportCount, event.latest?.epicenter, event.latest?.isFinal, event.latest?.isCancelled, event.latest?.isTest])).toEqual([
      ["20240101161009", 5, "石川県能登地方", true, false, false],
      ["20240102080000", 2, null, false, true, false],
      ["20240105000000", 1, "茨城県南部", false, false, true],
    ]);
    expect(events[0]!.latest).toMatchObject({ originAt: "2024-01-01T07:10:09.000Z", latitude: 37.5, longitude: 137.2, depthKm: 10, magnitude: 7.6, maxIntensity: "7" });
  });

  it("parses inertly: the page's script never runs", () => {
    parseJapanEventList(list);
    expect((window as unknown as { ran?: boolean }).ran).toBeUndefined();
  });

  it("searches the list by event id or epicentre in any letter case, 30 to a page", async () => {
    const many = page(
      ...Array.from({ length: 65 }, (_, index) =>
        row(["", `20240110${String(index).padStart(6, "0")}`, "", "1", "", "2024/01/01 00:00:00", index % 2 ? "Noto" : "茨城県", "", "", "", "", ""]),
      ),
    );
    const { sent, request } = service({ "japan 202401": many, "japan ": many });
    const found = await searchEewHistory({ source: "jma", month: "2024-01", q: "  NOTO ", page: 2 }, undefined, request);
    expect([found.total, found.page, found.pages, found.items.length]).toEqual([32, 2, 2, 2]);
    const latest = await searchEewHistory({ source: "jma", month: "", q: "", page: 1 }, undefined, request);
    expect([latest.total, latest.pages, latest.items.length]).toEqual([65, 3, 30]);
    expect(sent).toEqual([
      { provider: "japan", path: "202401", query: "" },
      { provider: "japan", path: "", query: "" },
    ]);
  });

  it("names a missing third report and repeats the previous issue on a cancellation without origin", async () => {
    const eventPage = page(
      issueRow("4", "2024/01/01 16:12:00", ["", "", "", "", "", "", ""], "取消"),
      issueRow("1", "2024/01/01 16:10:20", ["2024/01/01 16:10:09", "石川県能登地方", "37.5", "137.2", "10", "5.9", "震度5弱"]),
      issueRow("2", "2024/01/01 16:10:40", ["2024/01/01 16:10:09", "石川県能登地方", "37.6", "137.3", "10", "7.4", "震度6強"]),
    );
    const { sent, request } = service({ "japan 20240101161009": eventPage });
    const item = parseJapanEventList(page(row(["", "20240101161009", "", "4", "", "", "", "", "", "", "", ""])))[0]!;
    const event = await loadEewHistoryEvent(item, undefined, request);
    expect(sent).toEqual([{ provider: "japan", path: "20240101161009", query: "" }]);
    expect(event.missingRevisions).toEqual([3]);
    expect(event.reports!.map((issue) => [issue.revision, issue.issuedAt, issue.epicenter, issue.magnitude, issue.isCancelled])).toEqual([
      [1, "2024-01-01T07:10:20.000Z", "石川県能登地方", 5.9, false],
      [2, "2024-01-01T07:10:40.000Z", "石川県能登地方", 7.4, false],
      [4, "2024-01-01T07:12:00.000Z", "石川県能登地方", 7.4, true],
    ]);
    expect(event.latest?.revision).toBe(4);
  });

  it("refuses an event page without issue rows", async () => {
    const { request } = service({ "japan 20240101161009": page(row(["x", "no time"])) });
    const item = { id: "20240101161009", source: "jma", sourceEventId: "20240101161009", reportCount: 1, originAt: null, missingRevisions: [], latest: null } as EewHistoryEvent;
    expect(await failure(loadEewHistoryEvent(item, undefined, request))).toBe("这个事件暂无可读取的逐报记录");
  });

});

const chinaItem = (id: string, overrides: Record<string, unknown> = {}) => ({
  id,
  source: "sc",
  sourceEventId: "sc-1",
  reportCount: 2,
  originAt: "2024-02-10T02:00:00Z",
  missingRevisions: [],
  latest: { id: "r2", revision: 2, issuedAt: "2024-02-10T02:00:20Z", originAt: "2024-02-10T02:00:00Z", epicenter: "四川泸定", latitude: 29.6, longitude: 102.1, depthKm: 12, magnitude: 5.1, maxIntensity: "6", isCancelled: false, isFinal: true, isTest: false },
  ...overrides,
});

const HEX = "0123456789abcdef0123456789abcdef";

describe("the China service", () => {
  it.each([
    [{ source: "china", month: "2024-02", q: "", page: 1 }, "page=1&limit=30&from=2024-02-01&to=2024-02-29"],
    [{ source: "china", month: "2023-02", q: "", page: 1 }, "page=1&limit=30&from=2023-02-01&to=2023-02-28"],
    [{ source: "sc", month: "", q: "  泸定 ", page: 3 }, "page=3&limit=30&source=sc&q=%E6%B3%B8%E5%AE%9A"],
    [{ source: "cq", month: "2024-12", q: "a&b=c", page: 1 }, "page=1&limit=30&source=cq&q=a%26b%3Dc&from=2024-12-01&to=2024-12-31"],
  ] as const)("asks for %j with %s", async (search, query) => {
    const { sent, request } = service({ "china events": JSON.stringify({ items: [chinaItem(HEX)], total: 31 }) });
    const found = await searchEewHistory({ ...search }, undefined, request);
    expect(sent).toEqual([{ provider: "china", path: "events", query }]);
    expect([found.total, found.pages, found.items[0]!.latest!.epicenter]).toEqual([31, 2, "四川泸定"]);
  });

  it.each([
    ["not JSON", "<html>"],
    ["no items", JSON.stringify({ total: 1 })],
    ["items not a list", JSON.stringify({ items: {}, total: 1 })],
    ["a total as text", JSON.stringify({ items: [], total: "1" })],
  ])("refuses a list answer with %s", async (_what, body) => {
    const { request } = service({ "china events": body });
    expect(await failure(searchEewHistory({ source: "china", month: "", q: "", page: 1 }, undefined, request))).toBe("历史 EEW 返回格式无效");
  });

  it("keeps fields within bounds and drops items without an id", async () => {
    const items = [chinaItem(HEX, { latest: { revision: 1, latitude: 200, magnitude: "5", epicenter: "x".repeat(300) } }), { source: "sc" }];
    const { request } = service({ "china events": JSON.stringify({ items, total: 2 }) });
    const found = await searchEewHistory({ source: "china", month: "", q: "", page: 1 }, undefined, request);
    expect(found.items).toHaveLength(1);
    expect(found.items[0]!.latest).toMatchObject({ latitude: null, magnitude: null, epicenter: null });
  });

  it.each([
    ["upper-case hex", HEX.toUpperCase(), "历史事件编号无效"],
    ["31 digits", HEX.slice(1), "历史事件编号无效"],
    ["a path", `../${HEX}`, "历史事件编号无效"],
  ])("refuses an event id with %s before asking", async (_what, id, text) => {
    const { sent, request } = service({});
    const item = { ...chinaItem(id), source: "china" } as unknown as EewHistoryEvent;
    expect(await failure(loadEewHistoryEvent(item, undefined, request))).toBe(text);
    expect(sent).toEqual([]);
  });

  it("loads the issues ascending and refuses an answer without reports", async () => {
    const reports = [3, 1].map((revision) => ({ id: `r${revision}`, revision, issuedAt: `2024-02-10T02:00:${10 * revision}Z`, rawUrl: `/api/v1/deliveries/${revision}00/raw` }));
    const { sent, request } = service({ [`china events/${HEX}`]: JSON.stringify({ ...chinaItem(HEX), reports }) });
    const item = { ...chinaItem(HEX), source: "sc" } as unknown as EewHistoryEvent;
    const event = await loadEewHistoryEvent(item, undefined, request);
    expect(sent[0]).toEqual({ provider: "china", path: `events/${HEX}`, query: "" });
    expect([event.reports!.map((issue) => issue.revision), event.missingRevisions]).toEqual([[1, 3], [2]]);

    const bad = service({ [`china events/${HEX}`]: JSON.stringify({ id: HEX }) });
    expect(await failure(loadEewHistoryEvent(item, undefined, bad.request))).toBe("历史报文返回格式无效");
  });

  it.each([
    ["/api/v1/deliveries/123/raw", "deliveries/123/raw"],
    ["/api/v1/deliveries/12a/raw", null],
    ["https://elsewhere/api/v1/deliveries/1/raw", null],
    [null, null],
  ])("reads the raw text of %j", async (rawUrl, path) => {
    const { sent, request } = service({ "china deliveries/123/raw": "RAW TEXT" });
    const issue = { rawUrl } as EewHistoryIssue;
    if (path === null) {
      expect(await failure(loadEewHistoryRaw(issue, undefined, request))).toBe("没有可用的原文");
      expect(sent).toEqual([]);
    } else {
      expect(await loadEewHistoryRaw(issue, undefined, request)).toBe("RAW TEXT");
      expect(sent).toEqual([{ provider: "china", path, query: "" }]);
    }
  });

  it.each([
    ["2024-02", { from: "2024-02-01", to: "2024-02-29", path: "202402" }],
    ["2100-02", { from: "2100-02-01", to: "2100-02-28", path: "210002" }],
    ["2024-13", null],
    ["202402", null],
  ])("reads the month %s", (month, range) => {
    expect(monthRange(month)).toEqual(range);
  });
});

const issue = (revision: number, overrides: Partial<EewHistoryIssue> = {}): EewHistoryIssue => ({
  id: `i${revision}`,
  revision,
  issuedAt: `2024-01-01T07:10:${String(10 + revision * 5).padStart(2, "0")}.000Z`,
  originAt: "2024-01-01T07:10:09.000Z",
  epicenter: "石川県能登地方",
  latitude: 37.5,
  longitude: 137.2,
  depthKm: 10,
  magnitude: 7.6,
  maxIntensity: "6+",
  isCancelled: false,
  isFinal: false,
  isTest: false,
  ...overrides,
});

const jmaEvent = (reports: EewHistoryIssue[]): EewHistoryEvent => ({
  id: "20240101161009",
  source: "jma",
  sourceEventId: "20240101161009",
  reportCount: reports.length,
  originAt: "2024-01-01T07:10:09.000Z",
  missingRevisions: [],
  latest: reports.at(-1) ?? null,
  reports,
});

describe("replay conversion", () => {
  it("turns every issue with an issue time into a warning frame through the Wolfx reader", () => {
    const replay = eewHistoryReplay(jmaEvent([issue(1, { magnitude: 5.9, maxIntensity: "5-" }), issue(2, { issuedAt: null }), issue(3, { isFinal: true })]));
    expect(replay.frames.map((frame) => frame.at)).toEqual([Date.parse("2024-01-01T07:10:15Z"), Date.parse("2024-01-01T07:10:25Z")]);
    const first = replay.frames[0]!.warning;
    expect(first).toMatchObject({
      sourceEventId: "20240101161009",
      revision: 1,
      magnitude: 5.9,
      maximumIntensity: "5-",
      intensityScale: "jma",
      rawSourceLabel: "日本气象厅",
      originAt: "2024-01-01T07:10:09Z",
      source: { id: "history-jma", name: "日本气象厅", kind: "official", attributionRequired: true },
    });
    expect(replay.frames[1]!.warning).toMatchObject({ revision: 3, isFinal: true });
    expect(replay.event).toMatchObject({ id: "history-jma-20240101161009", source: "jma", status: "reviewed", place: "石川県能登地方", intensity: "6+", magnitude: 7.6 });
  });

  it("takes the newest issue with origin and coordinates as the anchor", () => {
    const replay = eewHistoryReplay({ ...jmaEvent([issue(1, { latitude: 36 }), issue(2, { latitude: null })]), source: "cq", id: HEX });
    expect(replay.event).toMatchObject({ id: `history-cq-${HEX}`, source: "cenc", latitude: 36, intensityScale: "china", sourceLabel: "重庆市地震局" });
    expect(replay.frames[0]!.warning).toMatchObject({ intensityScale: "china", source: { id: "history-cq" } });
  });

  it.each([
    ["no origin or coordinates", [issue(1, { originAt: null }), issue(2, { longitude: null })], "报文缺少发震时间或坐标，暂不能在地图回放"],
    ["no issue time", [issue(1, { issuedAt: null })], "暂无可用于回放的报文"],
  ])("refuses an event with %s", (_what, reports, text) => {
    expect(() => eewHistoryReplay(jmaEvent(reports))).toThrow(text);
  });
});

describe("matching a catalogue event", () => {
  const noto = { occurredAt: "2024-01-01T07:10:09Z", latitude: 37.5, longitude: 137.2, magnitude: 7.5 };
  const listRow = (id: string, origin: string, latitude = "37.5") =>
    row(["", id, "", "2", "", origin, "石川県能登地方", latitude, "137.2", "10", "7.6", "震度7"]);
  const eventPage = page(issueRow("1", "2024/01/01 16:10:20", ["2024/01/01 16:10:09", "石川県能登地方", "37.5", "137.2", "10", "7.6", "震度7"]));

  it.each([
    ["130 s away", "2024/01/01 16:12:19", null],
    ["60 s away", "2024/01/01 16:11:09", 1],
  ])("a Japanese candidate %s gives %j frames", async (_what, origin, frames) => {
    const { sent, request } = service({ "japan 202401": page(listRow("20240101161009", origin)), "japan 20240101161009": eventPage });
    const found = await findEewHistoryFrames(noto, undefined, request);
    expect(found === null ? null : found.length).toBe(frames);
    expect(sent.map((entry) => entry.path)).toEqual(frames === null ? ["202401"] : ["202401", "20240101161009"]);
  });

  it("picks the best of several valid candidates", async () => {
    const list = page(listRow("20240101161000", "2024/01/01 16:10:09", "38.2"), listRow("20240101161009", "2024/01/01 16:10:12"));
    const { sent, request } = service({ "japan 202401": list, "japan 20240101161009": eventPage });
    expect(await findEewHistoryFrames(noto, undefined, request)).toHaveLength(1);
    expect(sent.at(-1)!.path).toBe("20240101161009");
  });

  it.each([
    [{ occurredAt: "2024-01-01T00:00:00Z", latitude: 37.5, longitude: 137.2, magnitude: 7.5 }, 1],
    [{ occurredAt: "2024-01-01T00:00:00Z", latitude: 37.5, longitude: 137.2, magnitude: 4.5 }, 1.5],
    [{ occurredAt: "2024-01-01T00:00:00Z", latitude: 37.5, longitude: 137.2, magnitude: 4.4 }, null],
    [{ occurredAt: "2024-01-01T00:00:00Z", latitude: 38.5, longitude: 137.2, magnitude: 7.5 }, null],
    [{ occurredAt: "2023-12-31T23:58:59Z", latitude: 37.5, longitude: 137.2, magnitude: 6.5 }, null],
    [{ occurredAt: "2024-01-01T00:00:00Z", latitude: 37.5, longitude: 137.2, magnitude: null }, 0.5],
  ])("scores %j", (event, expected) => {
    const item = { ...jmaEvent([issue(1, { originAt: "2024-01-01T00:01:00Z", magnitude: 6.5 })]), originAt: "2024-01-01T00:01:00Z" };
    const score = candidateScore(event, item);
    expect(score === null ? null : Number(score.toFixed(3))).toBe(expected);
  });

  it("reads the China list for the local dates around the origin, 100 a page, at most 20 pages", async () => {
    const wenchuan = { occurredAt: "2024-02-29T15:59:00Z", latitude: 31.0, longitude: 103.4, magnitude: 6.0 };
    const { sent, request } = service({ "china events": () => JSON.stringify({ items: [], total: 5_000 }) });
    // Empty pages end the reading at once.
    expect(await findEewHistoryFrames(wenchuan, undefined, request)).toBeNull();
    expect(sent).toEqual([{ provider: "china", path: "events", query: "page=1&limit=100&from=2024-02-29&to=2024-03-01" }]);

    const full = service({ "china events": () => JSON.stringify({ items: [chinaItem(HEX, { originAt: "2020-01-01T00:00:00Z" })], total: 5_000 }) });
    expect(await findEewHistoryFrames(wenchuan, undefined, full.request)).toBeNull();
    expect(full.sent).toHaveLength(20);
  });

  it("leaves events elsewhere in the world alone", async () => {
    const { sent, request } = service({});
    expect(await findEewHistoryFrames({ occurredAt: "2024-01-01T00:00:00Z", latitude: -15, longitude: 178, magnitude: 6 }, undefined, request)).toBeNull();
    expect(sent).toEqual([]);
  });
});

describe("archive texts", () => {
  afterAll(() => loadLocale("zh-CN"));

  it("keep their simplified-Chinese texts; record data matches the table", () => {
    const failures: [Error, string][] = [
      [new TextError(EEW_HISTORY_FAILURES.invalidList), "历史 EEW 返回格式无效"],
      [new TextError(EEW_HISTORY_FAILURES.invalidEventId), "历史事件编号无效"],
      [new TextError(EEW_HISTORY_FAILURES.invalidEvent), "历史报文返回格式无效"],
      [new TextError(EEW_HISTORY_FAILURES.noRaw), "没有可用的原文"],
      [new TextError("eewHistory.error.queryFailed", { status: 503 }), "历史 EEW 查询失败（503）"],
    ];
    for (const [failure, text] of failures) expect(failure.message).toBe(text);
    const data: [string, TextKey][] = [
      [UNKNOWN_REPLAY_PLACE, "eewHistory.unknownPlace"],
      ...EEW_HISTORY_SOURCES.map((source): [string, TextKey] => [source.label, `eewHistory.source.${source.id}`]),
    ];
    for (const [made, key] of data) expect(made).toBe(zhCN[key]);
  });

  it("show in the page's language", async () => {
    await loadLocale("en");
    expect(eewHistoryFailureText(new Error("历史 EEW 查询失败（503 Service Unavailable）"))).toBe("EEW history query failed (503 Service Unavailable)");
    expect(eewHistoryFailureText(new TextError(EEW_HISTORY_FAILURES.invalidEventId))).toBe("Invalid history event ID");
    expect(eewHistoryFailureText(new Error("History response too large"))).toBe(translateText("serviceError.historyTooLarge"));
    expect(eewHistoryFailureText(new Error("other text"))).toBe("other text");
  });
});
