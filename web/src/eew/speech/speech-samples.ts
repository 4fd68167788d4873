// The preview samples of the speech settings: one message per id, built from
// a base warning or catalogue report with one variation each.

import type { WarningRevision } from "../warning-types";
import {
  catalogueSpeechMessage,
  reactionSpeechMessage,
  warningSpeechMessage,
  SELF_SENSING_LABEL,
  type SpeechCatalogueReport,
  type SpeechReaction,
  type SpeechWarning,
} from "./speech-messages";
import type { SpeechMessage } from "./speech-types";

const SAMPLE_TIME = "2026-01-01T03:34:00Z";

function baseWarning(): SpeechWarning {
  return {
    source: { id: "jma", name: "日本气象厅", kind: "eew", homepageUrl: null, attributionRequired: false },
    sourceEventId: "sample",
    revision: 1,
    messageType: "new",
    issuedAt: SAMPLE_TIME,
    receivedAt: SAMPLE_TIME,
    processedAt: SAMPLE_TIME,
    originAt: SAMPLE_TIME,
    severity: "moderate",
    isTest: true,
    rawSourceLabel: "日本气象厅",
    epicenter: "宮城県沖",
    latitude: 38,
    longitude: 142,
    depthKm: 20,
    magnitude: 6.5,
    maximumIntensity: "5-",
    intensityScale: "jma",
    calculationMethod: "normal",
  };
}

function localEstimate(patch: Partial<SpeechWarning> = {}): SpeechWarning {
  return {
    ...baseWarning(),
    source: { id: "local-hyp", name: SELF_SENSING_LABEL, kind: "hyp", homepageUrl: null, attributionRequired: false },
    rawSourceLabel: SELF_SENSING_LABEL,
    localEstimate: true,
    maximumIntensity: null,
    intensityScale: "china",
    ...patch,
  };
}

function baseReport(patch: Partial<SpeechCatalogueReport> = {}): SpeechCatalogueReport {
  return {
    id: "jma-sample",
    source: "jma",
    sourceEventId: "sample",
    sourceLabel: "日本气象厅",
    occurredAt: SAMPLE_TIME,
    place: "宮城県沖",
    magnitude: 5.2,
    depthKm: 20,
    intensity: "4",
    intensityScale: "jma",
    tsunamiInfo: null,
    status: "reviewed",
    ...patch,
  };
}

const ELEVEN_PREFECTURES = ["青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県", "茨城県", "栃木県", "群馬県", "埼玉県", "千葉県"];
const CHINA_SOURCE = { id: "cenc", name: "中国地震台网", kind: "eew", homepageUrl: null, attributionRequired: false };

interface SpeechSample {
  id: string;
  label: string;
  build(): SpeechMessage | null;
}

const warning = (id: string, label: string, patch: Partial<SpeechWarning>): SpeechSample => ({
  id,
  label,
  build: () => warningSpeechMessage({ ...baseWarning(), ...patch }, true),
});
const estimate = (id: string, label: string, patch: Partial<SpeechWarning>): SpeechSample => ({
  id,
  label,
  build: () => warningSpeechMessage(localEstimate(patch), true),
});
const report = (id: string, label: string, patch: Partial<SpeechCatalogueReport>): SpeechSample => ({
  id,
  label,
  build: () => catalogueSpeechMessage(baseReport(patch), true),
});
const reaction = (id: string, label: string, given: Omit<SpeechReaction, "clusterId" | "test">): SpeechSample => ({
  id,
  label,
  build: () => reactionSpeechMessage({ ...given, clusterId: id, test: true }),
});

const INTENSITIES: readonly (readonly [string, string])[] = [
  ["0", "0"], ["1", "1"], ["2", "2"], ["3", "3"], ["4", "4"],
  ["5-", "5弱"], ["5+", "5强"], ["6-", "6弱"], ["6+", "6强"], ["7", "7"],
];

export const SPEECH_SAMPLES: readonly SpeechSample[] = [
  warning("warning", "EEW · 警报地区", { severity: "severe", officialWarningAreas: ["宮城県"] }),
  warning("warning-regions", "EEW · 超过十县使用地区名", {
    severity: "extreme",
    officialWarningAreas: ELEVEN_PREFECTURES,
    officialWarningRegions: ["東北地方", "関東地方"],
  }),
  warning("forecast", "EEW · 震中与最大震度", {}),
  ...INTENSITIES.map(([value, shown]) =>
    warning(`intensity-${value}`, `震度读音 · ${shown}`, { maximumIntensity: value } as Partial<WarningRevision>),
  ),
  warning("unknown", "EEW · 震度与震中未知", { maximumIntensity: null, epicenter: null }),
  warning("plum", "EEW · PLUM 检测", { calculationMethod: "plum" }),
  warning("long-period", "EEW · 长周期阶级", { jmaLongPeriodIntensity: { from: 2, to: "over" } }),
  warning("cancel", "EEW · 明确取消", { messageType: "cancel" }),
  estimate("hyp", SELF_SENSING_LABEL, {}),
  estimate("hyp-cancel", "HYP · 撤回估算", { messageType: "cancel" }),
  estimate("hyp-china", "HYP · 中文地名转日语", { epicenter: "四川省附近" }),
  estimate("hyp-overseas", "HYP · 英文地名转日语", { epicenter: "off the coast of Panama" }),
  warning("china", "中国来源 · 烈度", {
    source: CHINA_SOURCE,
    rawSourceLabel: "中国地震台网",
    epicenter: "四川省",
    intensityScale: "china",
    maximumIntensity: 6,
  }),
  report("catalogue", "地震情报 · 正式测定", {}),
  report("catalogue-auto", "地震情报 · 自动测定与极浅源", { status: "automatic", depthKm: 0, depthCondition: "very-shallow" }),
  report("catalogue-unknown", "地震情报 · 未知震级与深度", { magnitude: null, depthKm: null, intensity: null }),
  report("catalogue-areas", "地震情报 · 各地震度", {
    intensityAreas: [
      { name: "宮城県", intensity: "4" },
      { name: "岩手県", intensity: "3" },
    ],
  }),
  report("catalogue-long-period", "地震情报 · 长周期观测", { jmaLongPeriod: 3 }),
  report("catalogue-china", "地震情报 · 中国烈度与来源", {
    source: "cenc",
    sourceLabel: "中国地震台网",
    place: "四川省",
    intensityScale: "china",
    intensity: "6",
  }),
  report("catalogue-tsunami-none", "海啸信息 · 明确无威胁", { tsunamiInfo: "この地震による津波の心配はありません。" }),
  report("catalogue-tsunami-minor", "海啸信息 · 轻微海面变化", {
    tsunamiInfo: "この地震により、日本の沿岸では若干の海面変動があるかもしれませんが、被害の心配はありません。",
  }),
  reaction("reaction", "震动检出 · 单地区", { level: "detected", names: ["宮城県"] }),
  reaction("reaction-weak", "震动检出 · 轻微", { level: "weak", names: ["岩手県"] }),
  reaction("reaction-strong", "震动检出 · 多地区强烈震动", { level: "strong", names: ["宮城県", "岩手県"] }),
  reaction("reaction-unknown", "震动检出 · 地名缺失", { level: "detected", names: [] }),
];

// A sample's message under its own key ("sample:<id>"), or null for an unknown id.
export function sampleMessage(id: string): SpeechMessage | null {
  const sample = SPEECH_SAMPLES.find((candidate) => candidate.id === id);
  const message = sample?.build() ?? null;
  return message ? { ...message, key: `sample:${id}`, idleOnly: false } : null;
}
