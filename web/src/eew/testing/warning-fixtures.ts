// Records for tests: a JMA forecast of the Noto peninsula (origin
// 2024-12-15T00:00:00Z, M 5.8, maximum 5-) with the given fields replaced.
import type { WarningRevision } from "../warning-types";

export function warningRevision(overrides: Partial<WarningRevision> = {}): WarningRevision {
  return {
    source: { id: "wolfx-eew", name: "Wolfx 地震预警", kind: "wolfx", homepageUrl: null, attributionRequired: true },
    sourceEventId: "20241215090000",
    revision: 2,
    messageType: "update",
    issuedAt: "2024-12-15T00:00:10Z",
    receivedAt: "2024-12-15T00:00:11Z",
    processedAt: "2024-12-15T00:00:11Z",
    originAt: "2024-12-15T00:00:00Z",
    severity: "moderate",
    isTest: false,
    rawSourceLabel: "日本气象厅",
    epicenter: "石川县能登地方",
    latitude: 37.5,
    longitude: 137.2,
    depthKm: 10,
    magnitude: 5.8,
    maximumIntensity: "5-",
    intensityScale: "jma",
    calculationMethod: "normal",
    ...overrides,
  };
}
