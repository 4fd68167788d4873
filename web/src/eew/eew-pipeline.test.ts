import { describe, expect, it } from "vitest";
import { DEFAULT_ARRIVAL_THRESHOLDS } from "@/seismic/eew-intensity-estimate";
import { BrowserEewStore } from "./browser-eew-store";
import { eewDisplayUntil, eewEstimateEvent, isEewDisplayed, type EewDisplayContext } from "./eew-display";
import { awaitingFinalReport, eewEventKey, eewSourceGroup, isEewNews, requiresFinalReport, selectEewCue } from "./eew-rules";
import { parseWolfxEewMessage, parseWolfxTime, wolfxDeliveryKey } from "./wolfx-eew-parser";
import type { WarningRevision } from "./warning-types";

const T0 = Date.parse("2024-01-01T07:10:30Z");

function jmaMessage(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    type: "jma_eew",
    Title: "緊急地震速報（予報）",
    CodeType: "Ｍ、最大予測震度及び主要動到達予測時刻の緊急地震速報",
    Issue: { Source: "東京", Status: "通常" },
    EventID: "20240101161010",
    Serial: 1,
    AnnouncedTime: "2024/01/01 16:10:30",
    OriginTime: "2024/01/01 16:10:09",
    Hypocenter: "石川県能登地方",
    Latitude: 37.5,
    Longitude: 137.2,
    Magunitude: 7.4,
    Depth: 10,
    MaxIntensity: "5強",
    isFinal: false,
    isCancel: false,
    isWarn: false,
    isAssumption: false,
    isTraining: false,
    ...fields,
  };
}

function jma(fields: Record<string, unknown> = {}, receivedAt = T0): WarningRevision {
  const record = parseWolfxEewMessage(jmaMessage(fields), receivedAt);
  if (!record) throw new Error("the message did not parse");
  return record;
}

function cencMessage(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    type: "cenc_eew",
    ID: "bulletin-1",
    EventID: "202401011510.0001",
    ReportTime: "2024-01-01 15:10:30",
    ReportNum: 1,
    OriginTime: "2024-01-01 15:10:10",
    HypoCenter: "四川雅安市芦山县",
    Latitude: "30.3",
    Longitude: "102.9",
    Magunitude: 6.0,
    Depth: 14,
    MaxIntensity: 8.1,
    ...fields,
  };
}

describe("parseWolfxEewMessage", () => {
  it("reads a JMA forecast with the issuer's times in UTC", () => {
    const record = jma({ MaxIntensity: "6弱", Depth: "ごく浅い" });
    expect(record).toMatchObject({
      source: { id: "wolfx-eew", name: "Wolfx 地震预警", kind: "wolfx", attributionRequired: true },
      sourceEventId: "20240101161010",
      revision: 1,
      messageType: "new",
      issuedAt: "2024-01-01T07:10:30Z",
      originAt: "2024-01-01T07:10:09Z",
      receivedAt: "2024-01-01T07:10:30Z",
      maximumIntensity: "6-",
      severity: "severe",
      depthKm: 0,
      depthCondition: "very-shallow",
      magnitude: 7.4,
      epicenter: "石川県能登地方",
      rawSourceLabel: "日本气象厅",
      intensityScale: "jma",
      calculationMethod: "normal",
      isFinal: false,
      isTest: false,
    });
  });

  it.each([
    ["5強", false, "", "5+", "moderate"],
    ["4", false, "", "4", "moderate"],
    ["3", false, "", "3", "minor"],
    ["1", false, "", "1", "info"],
    ["", false, "", null, "unknown"],
    ["3", true, "", "3", "severe"],
    ["3", false, "緊急地震速報（警報）", "3", "severe"],
    ["6強", false, "", "6+", "severe"],
  ])("intensity %j, isWarn %s, code %j → %j %s", (intensity, isWarn, codeType, expected, severity) => {
    const record = jma({ MaxIntensity: intensity, isWarn, ...(codeType ? { CodeType: codeType } : {}) });
    expect(record.maximumIntensity).toBe(expected);
    expect(record.severity).toBe(severity);
  });

  it("reads a CENC warning: its own offset, a number on the Chinese scale, text coordinates, no final reports", () => {
    const record = parseWolfxEewMessage(cencMessage(), T0);
    expect(record).toMatchObject({
      sourceEventId: "202401011510.0001",
      issuedAt: "2024-01-01T07:10:30Z",
      originAt: "2024-01-01T07:10:10Z",
      maximumIntensity: 8.1,
      severity: "severe",
      latitude: 30.3,
      longitude: 102.9,
      intensityScale: "china",
      rawSourceLabel: "中国地震台网",
    });
    expect(record && "isFinal" in record).toBe(false);
    expect(record && requiresFinalReport(record)).toBe(false);
  });

  it.each([
    ["another type", { type: "sc_eew" }],
    ["no EventID or ID", { EventID: undefined }],
    ["a report number of 0", { Serial: 0 }],
    ["a report number that is not an integer", { Serial: "2.5" }],
    ["an event id over 128 characters", { EventID: "9".repeat(129) }],
  ])("refuses %s", (_name, fields) => {
    expect(parseWolfxEewMessage(jmaMessage(fields), T0)).toBeNull();
  });

  it("takes ID when EventID is missing, and marks tests, cancels, PLUM and out-of-range values", () => {
    expect(jma({ EventID: undefined, ID: 42 }).sourceEventId).toBe("42");
    expect(jma({ isTraining: true }).messageType).toBe("test");
    expect(jma({ Issue: { Status: "試験" } }).isTest).toBe(true);
    expect(jma({ isCancel: true, Serial: 4 }).messageType).toBe("cancel");
    expect(jma({ Serial: 3 }).messageType).toBe("update");
    expect(jma({ isAssumption: true }).calculationMethod).toBe("plum");
    expect(jma({ Depth: 1200, Magunitude: 120, Latitude: "north" })).toMatchObject({ depthKm: null, magnitude: null, latitude: null });
    // An issue time that does not read is the arrival time.
    expect(jma({ AnnouncedTime: "soon" }, T0 + 5_000).issuedAt).toBe("2024-01-01T07:10:35Z");
  });

  it("keeps an offset the text carries", () => {
    expect(parseWolfxTime("2024-01-01T16:10:30+09:00", "+08:00")).toBe("2024-01-01T07:10:30Z");
  });

  it("delivery keys tell apart type, id, revision, kind and final flag", () => {
    const message = cencMessage({ ReportNum: 2 });
    const record = parseWolfxEewMessage(message, T0)!;
    expect(wolfxDeliveryKey(message, record)).toBe("cenc_eew:bulletin-1:2:update:false");
    expect(wolfxDeliveryKey(jmaMessage({ isFinal: true, Serial: 5 }), jma({ isFinal: true, Serial: 5 }))).toBe(
      "jma_eew:20240101161010:5:update:true",
    );
  });
});

describe("source group, event key and final reports", () => {
  it("one JMA group over Wolfx and DMDATA", () => {
    const wolfx = jma();
    const dmdata = { ...wolfx, source: { ...wolfx.source, id: "dmdata-eew" } };
    expect(eewSourceGroup(wolfx)).toBe("jma-eew");
    expect(eewEventKey(dmdata)).toBe("jma-eew:日本气象厅:20240101161010");
    expect(eewSourceGroup({ ...wolfx, rawSourceLabel: "中国地震台网" })).toBe("wolfx-eew");
  });

  it("JMA awaits its final report; CENC and the CWA never do", () => {
    expect(awaitingFinalReport(jma())).toBe(true);
    expect(awaitingFinalReport(jma({ isFinal: true }))).toBe(false);
    expect(requiresFinalReport({ source: { id: "test-cwa", name: "", kind: "", homepageUrl: null, attributionRequired: false }, rawSourceLabel: "中央气象署", isFinal: false })).toBe(false);
  });
});

describe("selectEewCue", () => {
  const dmdata = (record: WarningRevision): WarningRevision => ({ ...record, source: { ...record.source, id: "dmdata-eew" } });

  it("walks a JMA event from forecast to cancel", () => {
    const r1 = jma();
    const r2 = jma({ Serial: 2, isWarn: true });
    const r3 = jma({ Serial: 3, isWarn: true });
    const r4 = jma({ Serial: 4, isWarn: true, isFinal: true });
    const cancel = jma({ Serial: 5, isCancel: true });
    expect(selectEewCue(null, r1)).toBe("eew-new");
    expect(selectEewCue(r1, r2)).toBe("eew-alert");
    expect(selectEewCue(r2, r3)).toBe("eew-update");
    expect(selectEewCue(r3, r4)).toBe("eew-final");
    expect(selectEewCue(r4, cancel)).toBe("eew-cancel");
  });

  it("the same report over DMDATA then Wolfx plays once", () => {
    const r3 = jma({ Serial: 3 });
    expect(selectEewCue(dmdata(r3), r3)).toBeNull();
  });

  it("an upgrade to a warning plays the alert; a downgrade with a higher report plays an update", () => {
    expect(selectEewCue(jma({ Serial: 2 }), jma({ Serial: 2, isWarn: true }))).toBe("eew-alert");
    expect(selectEewCue(jma({ Serial: 2, isWarn: true }), jma({ Serial: 3, MaxIntensity: "4" }))).toBe("eew-update");
  });

  it("a cancel of an event never seen still plays; a test plays nothing", () => {
    expect(selectEewCue(null, jma({ Serial: 3, isCancel: true }))).toBe("eew-cancel");
    expect(selectEewCue(null, jma({ isTraining: true, isWarn: true }))).toBeNull();
    expect(selectEewCue(jma(), null)).toBeNull();
  });

  it("news is a new event or a new report, never a test or a cancel", () => {
    expect(isEewNews(null, jma())).toBe(true);
    expect(isEewNews(jma(), jma())).toBe(false);
    expect(isEewNews(jma(), jma({ Serial: 2 }))).toBe(true);
    expect(isEewNews(null, jma({ isTraining: true }))).toBe(false);
    expect(isEewNews(jma(), jma({ Serial: 2, isCancel: true }))).toBe(false);
  });
});

describe("BrowserEewStore", () => {
  it("takes revisions forward only, rewrites the kind, and nothing after a cancel", () => {
    const store = new BrowserEewStore();
    expect(store.ingest("a", jma({ Serial: 2 }), T0)?.messageType).toBe("new");
    expect(store.ingest("a", jma({ Serial: 3 }), T0)).toBeNull();
    expect(store.ingest("b", jma({ Serial: 1 }), T0)).toBeNull();
    expect(store.ingest("c", jma({ Serial: 2 }), T0)).toBeNull();
    expect(store.ingest("d", jma({ Serial: 3 }), T0)?.messageType).toBe("update");
    // The same report turned final is news.
    expect(store.ingest("e", jma({ Serial: 3, isFinal: true }), T0)?.isFinal).toBe(true);
    expect(store.ingest("f", jma({ Serial: 4 }), T0)).toBeNull();
    expect(store.ingest("g", jma({ Serial: 4, isCancel: true }), T0)?.messageType).toBe("cancel");
    expect(store.ingest("h", jma({ Serial: 5 }), T0)).toBeNull();
    expect(store.current(T0)?.messageType).toBe("cancel");
    // A cancel stays 300 s.
    expect(store.current(T0 + 300_001)).toBeNull();
  });

  it("keeps a JMA event while its final report is awaited, and a settled one a day", () => {
    const store = new BrowserEewStore();
    store.ingest("a", jma(), T0);
    expect(store.isAwaitingFinalReport(jma())).toBe(true);
    expect(store.current(T0 + 10 * 86_400_000)?.sourceEventId).toBe("20240101161010");
    const cenc = parseWolfxEewMessage(cencMessage(), T0)!;
    const other = new BrowserEewStore();
    other.ingest("c", cenc, T0);
    expect(other.retentionOf(cenc)).toBe(86_400_000);
    expect(other.current(T0 + 86_400_000)).not.toBeNull();
    expect(other.current(T0 + 86_400_001)).toBeNull();
  });

  it("a report issued 6 minutes ago is stale unless its event here still waits for its final report", () => {
    const sixMinutesLater = T0 + 360_000;
    const store = new BrowserEewStore();
    expect(store.isStale(jma({ Serial: 3 }), sixMinutesLater)).toBe(true);
    store.ingest("a", jma({ Serial: 2 }), T0);
    // The late final report of the waiting event is taken.
    const final = jma({ Serial: 3, isFinal: true });
    expect(store.isAwaitingFinalReport(final)).toBe(true);
    expect(store.isStale(final, sixMinutesLater)).toBe(false);
    expect(store.ingest("b", final, sixMinutesLater)?.isFinal).toBe(true);
    // Once final, nothing late is taken any more.
    expect(store.isStale(jma({ Serial: 4, isFinal: true }), sixMinutesLater)).toBe(true);
    // A source without final reports never waits.
    const cenc = parseWolfxEewMessage(cencMessage(), T0)!;
    store.ingest("c", cenc, T0);
    expect(store.isStale(parseWolfxEewMessage(cencMessage({ ReportNum: 2 }), T0)!, sixMinutesLater)).toBe(true);
  });

  it("answers the record issued last among the active ones", () => {
    const store = new BrowserEewStore();
    store.ingest("a", jma({ AnnouncedTime: "2024/01/01 16:10:40" }), T0);
    store.ingest("b", parseWolfxEewMessage(cencMessage(), T0)!, T0);
    expect(store.current(T0)?.rawSourceLabel).toBe("日本气象厅");
  });
});

describe("display window", () => {
  const context: EewDisplayContext = { location: null, scale: "jma", thresholds: DEFAULT_ARRIVAL_THRESHOLDS };
  const origin = Date.parse("2024-01-01T07:10:10Z");

  it("a CENC M 6.0 warning stays until origin + 220 s", () => {
    const record = parseWolfxEewMessage(cencMessage(), origin + 20_000)!;
    expect(eewDisplayUntil(record, context)).toBe(origin + 220_000);
    expect(isEewDisplayed(record, origin + 219_999, context)).toBe(true);
    expect(isEewDisplayed(record, origin + 220_000, context)).toBe(false);
    expect(isEewDisplayed(record, origin - 1, context)).toBe(false);
  });

  it("a cancel shows 10 s after its arrival; an expire never", () => {
    const cancel = jma({ isCancel: true, Serial: 3 }, origin + 40_000);
    expect(eewDisplayUntil(cancel, context)).toBe(origin + 50_000);
    expect(eewDisplayUntil({ ...cancel, messageType: "expire" }, context)).toBe(Number.NEGATIVE_INFINITY);
  });

  it("the estimate event: depth 10 when missing or 0, no regional depth for PLUM, none for a cancel", () => {
    const shallow = eewEstimateEvent(jma({ Depth: "ごく浅い", isAssumption: true }), context);
    expect(shallow).toMatchObject({ depthKm: 10, regionalDepthKm: null, areaCountry: "JP", jmaMaximumGrade: "5+", requiresFinalReport: true, isFinal: false });
    expect(eewEstimateEvent(jma({ Depth: 40 }), context)).toMatchObject({ depthKm: 40, regionalDepthKm: 40 });
    expect(eewEstimateEvent(jma({ isCancel: true }), context)).toBeNull();
    expect(eewEstimateEvent(jma({ Magunitude: null }), context)).toBeNull();
  });
});

describe("Web Preview sections", () => {
  it("texts of the four states", async () => {
    const { buildBrowserSection } = await import("./earthquake-warnings");
    const record = jma();
    const base = { updatedAtMs: T0 };
    expect(buildBrowserSection({ ...base, current: null, socketOpen: false, lastDisconnect: null }, T0)).toMatchObject({
      status: "unavailable",
      freshness: null,
      error: { code: "UPSTREAM_UNAVAILABLE", message: "正在连接 Wolfx 地震预警服务", retryable: true, traceId: "desktop-wolfx-eew-websocket" },
    });
    expect(buildBrowserSection({ ...base, current: null, socketOpen: true, lastDisconnect: null }, T0)).toMatchObject({ status: "empty", freshness: "live", error: null });
    expect(buildBrowserSection({ ...base, current: record, socketOpen: true, lastDisconnect: null }, T0)).toMatchObject({
      status: "ready",
      freshness: "live",
      attribution: "非官方转发：Wolfx Project；灾害应对请以主管机构发布为准",
      source: { id: "wolfx-eew", name: "Wolfx 地震预警", kind: "wolfx", attributionRequired: true },
    });
    expect(buildBrowserSection({ ...base, current: record, socketOpen: false, lastDisconnect: null }, T0).error?.message).toBe(
      "Wolfx 地震预警连接已断开，正在自动重连",
    );
  });

  it("the desktop substitute while the hub has no section", async () => {
    const { substituteDesktopSection } = await import("./earthquake-warnings");
    expect(substituteDesktopSection(T0)).toMatchObject({
      status: "unavailable",
      data: null,
      fetchedAt: "2024-01-01T07:10:30.000Z",
      freshness: null,
      error: { code: "UPSTREAM_UNAVAILABLE", message: "正在连接 Wolfx 地震预警服务", retryable: true, traceId: "native-wolfx-eew-websocket" },
    });
  });
});
