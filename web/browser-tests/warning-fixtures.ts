// Warnings as the back end hands them to the pages.

const WOLFX_SOURCE = { id: "wolfx-eew", name: "Wolfx 地震预警", kind: "wolfx", homepageUrl: null, attributionRequired: true };

// The hub's "eew" section for a CENC warning: M 6.0 at 10 km under 104.07° E,
// 30.85° N (north of Chengdu), issued 5 s after an origin 8 s before `now`;
// `patch` changes the record.
export function cencWarningSection(now: number, patch: Record<string, unknown> = {}) {
  const iso = (ms: number) => new Date(ms).toISOString();
  const origin = now - 8_000;
  return {
    status: "ready",
    data: {
      source: WOLFX_SOURCE,
      rawSourceLabel: "中国地震台网",
      sourceEventId: "cenc-1",
      revision: 1,
      messageType: "new",
      isTest: false,
      issuedAt: iso(origin + 5_000),
      receivedAt: iso(origin + 5_000),
      processedAt: iso(origin + 5_000),
      originAt: iso(origin),
      severity: "severe",
      epicenter: "四川成都市彭州市",
      latitude: 30.85,
      longitude: 104.07,
      depthKm: 10,
      magnitude: 6.0,
      maximumIntensity: 8,
      intensityScale: "china",
      calculationMethod: "normal",
      ...patch,
    },
    source: WOLFX_SOURCE,
    attribution: "非官方转发：Wolfx Project；灾害应对请以主管机构发布为准",
    updatedAt: iso(now),
    fetchedAt: iso(now),
    freshness: "live",
    error: null,
  };
}
