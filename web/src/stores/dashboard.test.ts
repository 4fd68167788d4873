import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyDmdataStatus, defaultDmdataStatus, ingestDmdataTelegram, resetDmdataStore } from "@/dmdata/dmdata-store";
import { eewDelivery } from "@/dmdata/testing/jma-telegrams";
import { warningRevision } from "@/eew/testing/warning-fixtures";
import type { WarningRevision, WarningSection } from "@/eew/warning-types";
import { useDashboardStore } from "./dashboard";

function record(overrides: Partial<WarningRevision> = {}): WarningRevision {
  return warningRevision(overrides);
}

function section(data: WarningRevision | null, status: WarningSection["status"] = "ready"): WarningSection {
  return {
    status,
    data,
    source: data?.source ?? null,
    attribution: "非官方转发：Wolfx Project；灾害应对请以主管机构发布为准",
    updatedAt: null,
    fetchedAt: null,
    freshness: "live",
    error: status === "stale" ? { code: "UPSTREAM_UNAVAILABLE", message: "Wolfx 地震预警连接已断开，正在自动重连", retryable: true, traceId: null } : null,
  };
}

describe("the dashboard store's warning card", () => {
  beforeEach(() => setActivePinia(createPinia()));

  it("starts empty", () => {
    const dashboard = useDashboardStore();
    expect(dashboard.earthquakeWarningCard).toBeNull();
    expect(dashboard.earthquakeWarningCardSection).toEqual({ status: "empty", attribution: null, sourceName: null, isDemo: false, errorMessage: null });
  });

  it.each<[string, Partial<WarningRevision>, string, string]>([
    ["a forecast", {}, "预", "forecast"],
    ["an alert", { severity: "severe" }, "警", "alert"],
    ["a PLUM alert", { severity: "extreme", calculationMethod: "plum" }, "警", "plum-alert"],
    ["a PLUM forecast", { calculationMethod: "plum" }, "预", "plum-forecast"],
    ["a warning without a maximum", { maximumIntensity: null, severity: "severe" }, "警", "unknown"],
    ["a cancel", { messageType: "cancel", severity: "severe" }, "取消", "cancel"],
    ["an expire", { messageType: "expire" }, "取消", "cancel"],
  ])("models %s", (_name, overrides, marker, variant) => {
    const dashboard = useDashboardStore();
    dashboard.setEarthquakeWarning(section(record(overrides)));
    expect(dashboard.earthquakeWarningCard).toMatchObject({ messageMarker: marker, cardVariant: variant });
  });

  it("carries the record's fields and the section's status into the card", () => {
    const dashboard = useDashboardStore();
    dashboard.setEarthquakeWarning(section(record({ epicenter: null, isFinal: true, jmaLongPeriodIntensity: { from: 1, to: 2 } }), "stale"));
    expect(dashboard.earthquakeWarningCard).toMatchObject({
      eventId: "20241215090000",
      epicenter: "震源位置待定",
      originTimeIso: "2024-12-15T00:00:00Z",
      estimatedIntensity: "5-",
      estimatedIntensityScale: "jma",
      jmaLongPeriodIntensity: { from: 1, to: 2 },
      revision: 2,
      isFinal: true,
    });
    expect(dashboard.earthquakeWarningCardSection).toEqual({
      status: "stale",
      attribution: "非官方转发：Wolfx Project；灾害应对请以主管机构发布为准",
      sourceName: "Wolfx 地震预警",
      isDemo: false,
      errorMessage: "Wolfx 地震预警连接已断开，正在自动重连",
    });
  });
});

describe("the dashboard store's official forecast", () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    vi.stubGlobal("DOMParser", XmlDomParser);
  });
  afterEach(() => {
    resetDmdataStore();
    vi.unstubAllGlobals();
  });

  it("follows the DMDATA area grades of the current warning's revision", () => {
    const dashboard = useDashboardStore();
    dashboard.setEarthquakeWarning(section(record({ sourceEventId: "20261214162955", revision: 2 })));
    expect(dashboard.earthquakeOfficialForecast).toBeNull();
    applyDmdataStatus({
      ...defaultDmdataStatus(),
      config: { enabled: true, region: "auto", classifications: ["eew.warning"] },
      hasKey: true,
      credentialRevision: 1,
      status: "connected",
    });
    ingestDmdataTelegram(eewDelivery({ type: "VXSE43", serial: "2", maximumTo: "over" }), { live: true });
    expect(dashboard.earthquakeOfficialForecast).toEqual({
      eventId: "20261214162955",
      revision: 2,
      openMaximum: true,
      grades: { "341": "5-" },
    });
    dashboard.setEarthquakeWarning(section(record({ sourceEventId: "20261214162955", revision: 3 })));
    expect(dashboard.earthquakeOfficialForecast).toBeNull();
  });
});
