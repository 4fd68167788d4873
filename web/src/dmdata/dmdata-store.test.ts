import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { DmdataStatus } from "@/platform/contracts";
import { simplifiedFailure } from "@/i18n/testing/simplified-failure";
import { installFakeBackend, removeFakeBackend, type FakeBackend } from "@/platform/testing/fake-backend";
import type { WarningRevision } from "@/eew/warning-types";
import { eewEstimateEvent } from "@/eew/eew-display";
import {
  applyDmdataStatus,
  defaultDmdataStatus,
  dmdataAction,
  dmdataCatalogue,
  dmdataForecastGrades,
  dmdataState,
  dmdataTsunamiSyncKey,
  ingestDmdataTelegram,
  resetDmdataStore,
  useDmdata,
} from "./dmdata-store";
import { delivery, eewDelivery, VXSE53_XML } from "./testing/jma-telegrams";

beforeAll(() => vi.stubGlobal("DOMParser", XmlDomParser));
afterEach(() => {
  resetDmdataStore();
  removeFakeBackend();
});

function status(parts: Partial<DmdataStatus> = {}): DmdataStatus {
  return {
    ...defaultDmdataStatus(),
    config: { enabled: true, region: "auto", classifications: ["telegram.earthquake", "eew.forecast"] },
    hasKey: true,
    credentialRevision: 1,
    status: "connected",
    connectedAt: "2026-12-14T07:00:00.000Z",
    socketId: 12345,
    ...parts,
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function warning(parts: Partial<WarningRevision> = {}): WarningRevision {
  return {
    source: { id: "dmdata-eew", name: "JMA · dmdata", kind: "official", homepageUrl: null, attributionRequired: true },
    sourceEventId: "20261214162955",
    revision: 4,
    messageType: "update",
    issuedAt: "2026-12-14T07:30:05.000Z",
    receivedAt: "2026-12-14T07:30:05.500Z",
    processedAt: "2026-12-14T07:30:05.500Z",
    originAt: "2026-12-14T07:29:55.000Z",
    severity: "severe",
    isTest: false,
    rawSourceLabel: "日本气象厅",
    epicenter: "千葉県北西部",
    latitude: 35.7,
    longitude: 140.1,
    depthKm: 70,
    magnitude: 5.8,
    maximumIntensity: "5-",
    intensityScale: "jma",
    calculationMethod: "normal",
    ...parts,
  };
}

describe("the DMDATA store's list", () => {
  beforeEach(() => applyDmdataStatus(status()));

  it("drops the oldest of 101 telegrams", () => {
    for (let i = 0; i < 101; i++) {
      const time = new Date(Date.UTC(2026, 11, 14, 7, 0, i)).toISOString();
      ingestDmdataTelegram(delivery({ id: `t${i}`, format: "a/n", body: `text ${i}`, head: { type: "VZSE40", author: "気象庁", time, test: false } }), { live: true });
    }
    const ids = dmdataState.reports.value.map((report) => report.delivery.id);
    expect(ids).toHaveLength(100);
    expect(ids[0]).toBe("t100");
    expect(ids).not.toContain("t0");
    expect(dmdataState.status.value.received).toBe(101);
  });

  it("lists an id once when it arrives live and again in a status replay", () => {
    const telegram = delivery({ id: "twice" });
    ingestDmdataTelegram(telegram, { live: true });
    applyDmdataStatus({ ...status(), reports: [telegram, delivery({ id: "other" })] });
    expect(dmdataState.reports.value.map((report) => report.delivery.id).sort()).toEqual(["other", "twice"]);
    expect(dmdataState.status.value).not.toHaveProperty("reports");
  });

  it("skips replayed history unless asked for it", () => {
    expect(ingestDmdataTelegram(delivery({ id: "old", historical: true }), { live: false })).toBeNull();
    expect(ingestDmdataTelegram(delivery({ id: "old", historical: true }), { live: false, acceptHistorical: true })).not.toBeNull();
  });

  it("keeps a binary telegram it cannot read with its text", () => {
    const report = ingestDmdataTelegram(delivery({ type: "IXAC42", format: "binary", body: "AAAA" }), { live: true });
    expect(simplifiedFailure(report!.error)).toBe("尚未支持此二进制格式，原文已保留");
  });

  it("lists catalogue entries for its earthquake telegrams", () => {
    ingestDmdataTelegram(delivery({ id: "a" }), { live: true });
    ingestDmdataTelegram(delivery({ id: "drill", xml: VXSE53_XML.replace("<Status>通常</Status>", "<Status>訓練</Status>").replace("20261214162955", "20261214170000") }), { live: true });
    expect(dmdataCatalogue.value.map((entry) => entry.id)).toEqual(["dmdata:20261214162955"]);
  });
});

describe("the EEW forecast grades", () => {
  beforeEach(() => applyDmdataStatus(status()));

  it("ignores a lower serial of the same event", () => {
    ingestDmdataTelegram(eewDelivery({ serial: "4", areas: [{ name: "千葉県北西部", code: "341", from: "5弱", to: "5弱" }] }), { live: true });
    ingestDmdataTelegram(eewDelivery({ serial: "3", areas: [{ name: "千葉県北西部", code: "341", from: "6強", to: "6強" }] }), { live: true });
    expect(dmdataForecastGrades(warning())).toEqual({ eventId: "20261214162955", revision: 4, grades: { "341": "5-" }, openMaximum: false });
    expect(dmdataForecastGrades(warning({ revision: 3 }))).toBeNull();
  });

  it("clears an event's grades on a cancelled VXSE43 and ignores its later serials", () => {
    ingestDmdataTelegram(eewDelivery({ type: "VXSE43", serial: "4" }), { live: true });
    expect(dmdataForecastGrades(warning())).not.toBeNull();
    ingestDmdataTelegram(eewDelivery({ type: "VXSE43", serial: "5", infoType: "取消" }), { live: true });
    expect(dmdataForecastGrades(warning({ revision: 5 }))).toBeNull();
    ingestDmdataTelegram(eewDelivery({ type: "VXSE43", serial: "6" }), { live: true });
    expect(dmdataForecastGrades(warning({ revision: 6 }))).toBeNull();
  });

  it("lets an open-ended VXSE44 of the current revision lift the cap of a JMA 5- estimate", () => {
    const record = warning();
    const context = { location: null, scale: "jma" as const, thresholds: { jma: "none", csis: "none", mmi: "none" } as never };
    expect(eewEstimateEvent(record, context)!.jmaMaximumGrade).toBe("5-");
    ingestDmdataTelegram(eewDelivery({ serial: "4", maximumFrom: "5弱", maximumTo: "over" }), { live: true });
    expect(dmdataForecastGrades(record)).toMatchObject({ openMaximum: true });
    expect(eewEstimateEvent(record, context)!.jmaMaximumGrade).toBeNull();
    expect(eewEstimateEvent(warning({ revision: 5 }), context)!.jmaMaximumGrade).toBe("5-");
  });

  it.each([
    ["a test record", warning({ isTest: true })],
    ["a cancel", warning({ messageType: "cancel" })],
    ["another source", warning({ source: { id: "wolfx-jma", name: "", kind: "", homepageUrl: null, attributionRequired: false }, rawSourceLabel: "Wolfx" })],
  ])("gives none for %s", (_, record) => {
    ingestDmdataTelegram(eewDelivery({ serial: "4" }), { live: true });
    expect(dmdataForecastGrades(record)).toBeNull();
  });

  it("gives none unless the warnings are configured and connected", () => {
    ingestDmdataTelegram(eewDelivery({ serial: "4" }), { live: true });
    applyDmdataStatus(status({ status: "reconnecting" }));
    expect(dmdataForecastGrades(warning())).toBeNull();
    applyDmdataStatus(status({ config: { enabled: true, region: "auto", classifications: ["telegram.earthquake"] } }));
    expect(dmdataForecastGrades(warning())).toBeNull();
  });

  it.each([
    ["a test", { status: "訓練" }, {}],
    ["historical", {}, { historical: true }],
    ["a serial of 0", { serial: "0" }, {}],
  ])("refuses %s telegram", (_, telegram, extra) => {
    ingestDmdataTelegram({ ...eewDelivery({ serial: "4", ...telegram }), ...extra }, { live: true, acceptHistorical: true });
    expect(dmdataForecastGrades(warning())).toBeNull();
  });

  it("replaces a product only with a newer one and merges the types", () => {
    ingestDmdataTelegram(eewDelivery({ type: "VXSE45", serial: "4", reportDateTime: "2026-12-14T16:30:06+09:00", areas: [{ name: "a", code: "341", from: "4", to: "4" }] }), { live: true });
    ingestDmdataTelegram(eewDelivery({ type: "VXSE45", serial: "4", reportDateTime: "2026-12-14T16:30:05+09:00", areas: [{ name: "a", code: "341", from: "6弱", to: "6弱" }] }), { live: true });
    ingestDmdataTelegram(eewDelivery({ type: "VXSE43", serial: "4", areas: [{ name: "a", code: "341", from: "5強", to: "5強" }, { name: "b", code: "350", from: "3", to: "3" }, { name: "pref", code: "12", from: "3", to: "3" }] }), { live: true });
    expect(dmdataForecastGrades(warning())!.grades).toEqual({ "341": "4", "350": "3" });
  });

  it("keeps them over the first status with a key and resets them when the credential changes", () => {
    resetDmdataStore();
    ingestDmdataTelegram(eewDelivery({ serial: "4" }), { live: true });
    applyDmdataStatus(status());
    expect(dmdataForecastGrades(warning())).not.toBeNull();
    applyDmdataStatus(status({ credentialRevision: 2 }));
    expect(dmdataForecastGrades(warning())).toBeNull();
  });
});

describe("listening on the desktop", () => {
  let backend: FakeBackend;

  it("registers, asks for the status and tells its listener the stored reports first", async () => {
    backend = installFakeBackend({
      commands: { dmdata_request: { value: { ...status(), reports: [delivery({ id: "stored" })] } } },
    });
    const seen: Array<[string, boolean]> = [];
    const user = useDmdata((report, live) => seen.push([report.delivery.id, live]));
    await user.ready;
    expect(backend.callsOf("dmdata_request")).toEqual([{ action: "status", input: null }]);
    backend.event("quorvel-dmdata", { kind: "data", report: delivery({ id: "live" }) });
    backend.event("quorvel-dmdata", { kind: "decodeError", error: "" });
    await flush();
    expect(seen).toEqual([
      ["stored", false],
      ["live", true],
    ]);
    expect(dmdataState.decodeError.value).toBe("decode_error");
    expect(dmdataTsunamiSyncKey.value).toEqual([1, 12345, "2026-12-14T07:00:00.000Z"]);
    const late: Array<[string, boolean]> = [];
    const second = useDmdata((report, live) => late.push([report.delivery.id, live]));
    expect(late).toEqual([
      ["stored", false],
      ["live", false],
    ]);
    user.dispose();
    second.dispose();
    expect(dmdataTsunamiSyncKey.value).toBeNull();
    backend.event("quorvel-dmdata", { kind: "data", report: delivery({ id: "unheard" }) });
    await flush();
    expect(dmdataState.reports.value.map((report) => report.delivery.id)).not.toContain("unheard");
  });

  it("reports a failed start as native_unavailable", async () => {
    installFakeBackend({ commands: { dmdata_request: { error: "forbidden_window" } } });
    const user = useDmdata();
    await user.ready;
    expect(dmdataState.status.value).toMatchObject({ status: "error", error: "native_unavailable" });
    user.dispose();
  });

  it("forgets the list, the read ids and the decode error", async () => {
    backend = installFakeBackend({ commands: { dmdata_request: { value: defaultDmdataStatus() } } });
    ingestDmdataTelegram(delivery({ id: "x" }), { live: true });
    await dmdataAction("forget");
    expect(backend.callsOf("dmdata_request")).toEqual([{ action: "forget", input: null }]);
    expect(dmdataState.reports.value).toEqual([]);
    expect(ingestDmdataTelegram(delivery({ id: "x" }), { live: true })).not.toBeNull();
  });

  it("throws the back end's code", async () => {
    installFakeBackend({ commands: { dmdata_request: { error: "invalid_key" } } });
    await expect(dmdataAction("connect", status().config, "short")).rejects.toThrow("invalid_key");
  });
});

describe("in Web Preview", () => {
  it("never listens, and its actions need the desktop", async () => {
    const user = useDmdata();
    await user.ready;
    expect(dmdataState.status.value.status).toBe("disconnected");
    await expect(dmdataAction("disconnect")).rejects.toThrow("native_required");
    user.dispose();
  });
});
