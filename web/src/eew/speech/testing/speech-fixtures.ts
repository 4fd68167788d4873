// Records the speech tests start from: a live JMA forecast off Miyagi (over
// Wolfx), issued at `at`, changed by `patch`.

import type { SpeechWarning } from "../speech-messages";

export function jmaWarning(patch: Partial<SpeechWarning> = {}, at = "2026-12-15T00:00:00Z"): SpeechWarning {
  return {
    source: { id: "wolfx-eew", name: "Wolfx", kind: "eew", homepageUrl: null, attributionRequired: false },
    sourceEventId: "20261215090000",
    revision: 1,
    messageType: "new",
    issuedAt: at,
    receivedAt: at,
    processedAt: at,
    severity: "moderate",
    isTest: false,
    rawSourceLabel: "日本气象厅",
    epicenter: "宮城県沖",
    latitude: 38,
    longitude: 142,
    depthKm: 40,
    magnitude: 6.1,
    maximumIntensity: "5-",
    intensityScale: "jma",
    calculationMethod: "normal",
    ...patch,
  };
}
