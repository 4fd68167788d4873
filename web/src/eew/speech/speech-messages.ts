// The spoken messages of early warnings, catalogue reports and station
// reactions, each in Chinese (`text`) and Japanese (`japaneseText`).

import { eewSourceGroup, isAlertRecord } from "../eew-rules";
import type { WarningRevision } from "../warning-types";
import {
  chineseNumber,
  cleanText,
  intensityText,
  japaneseAgencyName,
  japaneseIntensityReading,
  japanesePlace,
  placeText,
  spokenWarningAreas,
} from "./speech-place";
import { SpeechPriority, type SpeechIntro, type SpeechMessage } from "./speech-types";

export const SELF_SENSING_LABEL = "雀维自感测";
const ESTIMATE_SOURCES = new Set(["local-hyp", "hyp"]);
const SELF_DETECTED_SOURCE = "quorvel-self-detected";
const TEST_PREFIX = { text: "测试播报。", japaneseText: "これはテスト放送です。" };

// A warning record as the speech texts read it: the pipeline's record, plus
// what the self-sensing and automatic-hypocentre reports add.
export interface SpeechWarning extends WarningRevision {
  localEstimate?: boolean;
  // A better place name for the Japanese intro (self-sensing reports).
  resolvePlace?: () => Promise<string | null>;
}

type WarningKind = "estimate" | "self-detection" | "local" | "official";

function warningKind(record: SpeechWarning): WarningKind {
  const source = record.source?.id ?? "";
  if (ESTIMATE_SOURCES.has(source)) return "estimate";
  if (source === SELF_DETECTED_SOURCE) return "self-detection";
  return record.localEstimate ? "local" : "official";
}

export function warningSpeechKey(record: SpeechWarning, test: boolean): string {
  return ["eew", ...(test ? ["test"] : []), eewSourceGroup(record), record.rawSourceLabel, record.sourceEventId].join(":");
}

function speakerLabel(record: SpeechWarning, kind: WarningKind): string {
  return kind === "estimate" ? SELF_SENSING_LABEL : cleanText(record.rawSourceLabel);
}

function japaneseOpening(record: SpeechWarning, kind: WarningKind, label: string): string {
  if (kind === "estimate" || kind === "self-detection") return "";
  if (kind === "local") return `${label}、実験的な推定です。`;
  const agency = japaneseAgencyName(label, record.source?.id ?? "");
  return agency === "気象庁" ? "" : `${agency}。`;
}

// The long-period class to say: `to`, or `from` and whether it is open-ended.
export function longPeriodClass(range: { from: unknown; to: unknown } | null | undefined): { value: number; openEnded: boolean } | null {
  if (!range) return null;
  const value = typeof range.to === "number" ? range.to : range.from;
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return null;
  return { value, openEnded: range.to === "over" };
}

const withPrefix = (test: boolean, message: SpeechMessage): SpeechMessage =>
  test
    ? { ...message, text: TEST_PREFIX.text + message.text, japaneseText: TEST_PREFIX.japaneseText + message.japaneseText }
    : message;

function cancelMessage(key: string, kind: WarningKind, label: string): SpeechMessage {
  const chinese = kind === "self-detection" ? "已撤回" : kind === "official" ? "地震预警已取消" : "本地估算已撤回";
  return {
    key,
    priority: SpeechPriority.Cancel,
    terminal: true,
    text: `${label}${chinese}。`,
    japaneseText: kind === "official" ? "先ほどの緊急地震速報は、キャンセルされました。" : "先ほどの震源推定は、取り消されました。",
  };
}

function introOf(record: SpeechWarning, key: string, kind: WarningKind): SpeechIntro | undefined {
  const place = placeText(record.epicenter);
  const detected = kind !== "official" || record.calculationMethod === "plum";
  const introKey = `${key}:${place}:${detected ? "detected" : "occurred"}`;
  if (place === "") {
    return kind === "estimate" ? { key: introKey, text: "", japaneseText: "震源付近で地震を検知。" } : undefined;
  }
  return {
    key: introKey,
    text: `${place}${detected ? "检测到地震" : "发生地震"}。`,
    japaneseText: `${japanesePlace(place)}${detected ? "で地震を検知。" : "で地震。"}`,
  };
}

function resolverOf(record: SpeechWarning, kind: WarningKind): (() => Promise<string | null>) | undefined {
  const resolve = record.resolvePlace;
  if (!resolve || (kind !== "estimate" && kind !== "self-detection")) return undefined;
  return async () => {
    const place = placeText(await resolve());
    return place === "" ? null : `${japanesePlace(place)}で地震を検知。`;
  };
}

// The message of one warning revision, or null when it is not spoken.
export function warningSpeechMessage(record: SpeechWarning, testSpeech = false): SpeechMessage | null {
  const test = record.isTest || record.messageType === "test";
  if (test && !testSpeech) return null;
  if (record.messageType === "expire") return null;
  const kind = warningKind(record);
  const key = warningSpeechKey(record, test);
  const label = speakerLabel(record, kind);
  if (record.messageType === "cancel") return withPrefix(test, cancelMessage(key, kind, label));

  const opening = japaneseOpening(record, kind, label);
  const alert = isAlertRecord(record);
  const areas = spokenWarningAreas(record.officialWarningAreas, record.officialWarningRegions);
  if (alert && areas.length > 0 && kind === "official") {
    return withPrefix(test, {
      key,
      priority: SpeechPriority.Alert,
      text: `${label}地震警报。${areas.join("、")}请警惕强烈摇晃。`,
      japaneseText: `${opening}緊急地震速報。${areas.map(japanesePlace).join("、")}では、強い揺れに警戒してください！`,
    });
  }

  const intro = introOf(record, key, kind);
  const china = record.intensityScale === "china";
  const intensity = intensityText(record.maximumIntensity);
  const reading = japaneseIntensityReading(record.maximumIntensity);
  const longPeriod = longPeriodClass(record.jmaLongPeriodIntensity);
  const kindWord = kind === "estimate" || kind === "self-detection" ? "" : kind === "local" ? "，实验性本地估算" : alert ? "地震警报" : "地震预警";

  let text = `${label}${kindWord}。${intro?.text ?? ""}`;
  text += intensity !== null ? `预计最大${china ? "烈度" : "震度"}${intensity}。` : "暂无震度估计。";
  if (longPeriod) text += `预计最大长周期地震动阶级${longPeriod.value}${longPeriod.openEnded ? "以上" : ""}。`;

  let japaneseText = `${opening}${intro?.japaneseText ?? ""}`;
  if (reading !== null) japaneseText += `推定最大${china ? "中国震度階級" : "震度"}${reading}。`;
  else japaneseText += kind === "official" ? "推定最大震度不明。" : kind === "local" ? "震度推定なし。" : "";
  if (longPeriod) japaneseText += `推定最大階級${longPeriod.value}${longPeriod.openEnded ? "以上" : ""}。`;

  const message: SpeechMessage = { key, priority: alert ? SpeechPriority.Alert : SpeechPriority.Forecast, text, japaneseText };
  if (intro) message.intro = test ? { ...intro } : intro;
  const resolver = resolverOf(record, kind);
  if (resolver) message.resolveJapaneseIntro = resolver;
  return withPrefix(test, message);
}

// ---------------------------------------------------------------- catalogue reports

// The fields of a catalogue report the spoken texts read.
export interface SpeechCatalogueReport {
  id: string;
  source: string;
  sourceEventId?: string | null;
  sourceLabel: string;
  occurredAt: string;
  place: string;
  magnitude: number | null;
  depthKm: number | null;
  depthCondition?: "very-shallow" | null;
  intensity: string | null;
  intensityScale: "jma" | "china";
  intensityAreas?: { name: string; intensity: string }[];
  jmaLongPeriod?: number | null;
  tsunamiInfo?: string | null;
  status: "reviewed" | "automatic" | "unknown";
}

export function catalogueSpeechKey(report: SpeechCatalogueReport): string {
  return `catalogue:${report.source}:${report.sourceEventId || report.id}`;
}

interface TsunamiSentence {
  text: string;
  japaneseText: string;
}

export function tsunamiSentence(report: SpeechCatalogueReport): TsunamiSentence | null {
  if (report.source !== "jma" || !report.tsunamiInfo) return null;
  const info = report.tsunamiInfo;
  if (/(?:この地震による)?津波の心配はありません/.test(info) && !info.includes("若干の海面変動")) {
    return { text: "本次地震无海啸威胁。", japaneseText: "この地震による、津波の心配はありません。" };
  }
  if (info.includes("若干の海面変動") && info.includes("被害の心配はありません")) {
    return {
      text: "日本沿岸可能有轻微海面变化，无灾害之虞。",
      japaneseText: "この地震により、日本の沿岸では、若干の海面変動があるかもしれませんが、被害の心配はありません。",
    };
  }
  if (/(?:津波警報|注意報|予報).*発表中/.test(info)) {
    return { text: "当前已发布海啸相关预警。", japaneseText: "現在、津波予報等を発表中です。" };
  }
  return null;
}

const RANK_ORDER = ["7", "6强", "6弱", "5强", "5弱", "4", "3", "2", "1", "0"];

// Up to 10 areas, highest intensity first, grouped by intensity.
function intensityGroups(report: SpeechCatalogueReport): { intensity: string; names: string[] }[] {
  const areas = (report.intensityAreas ?? [])
    .map((area) => ({ name: placeText(area.name), intensity: intensityText(area.intensity) }))
    .filter((area): area is { name: string; intensity: string } => area.name !== "" && area.intensity !== null);
  // JMA ranks by their order; numbers on other scales highest first; anything else last.
  const order = (intensity: string) => {
    const index = RANK_ORDER.indexOf(intensity);
    if (index >= 0) return index;
    const number = Number(intensity);
    return Number.isFinite(number) ? 100 - number : 1000;
  };
  areas.sort((a, b) => order(a.intensity) - order(b.intensity));
  const groups: { intensity: string; names: string[] }[] = [];
  for (const area of areas.slice(0, 10)) {
    const last = groups[groups.length - 1];
    if (last && last.intensity === area.intensity) last.names.push(area.name);
    else groups.push({ intensity: area.intensity, names: [area.name] });
  }
  return groups;
}

// Hour and minute of the report's time on the page's clock.
function localTime(iso: string): { hour: number; minute: number } | null {
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? null : { hour: time.getHours(), minute: time.getMinutes() };
}

export function catalogueSpeechMessage(report: SpeechCatalogueReport, test = false): SpeechMessage {
  const china = report.intensityScale === "china";
  const scaleWord = china ? "烈度" : "震度";
  const jaScaleWord = china ? "中国震度階級" : "震度";
  const label = cleanText(report.sourceLabel);
  const place = placeText(report.place);
  const intensity = intensityText(report.intensity);
  const reading = japaneseIntensityReading(report.intensity);
  const magnitude = chineseNumber(report.magnitude);
  const depth = chineseNumber(report.depthKm);
  const shallow = report.depthCondition === "very-shallow";
  const tsunami = tsunamiSentence(report);
  const groups = intensityGroups(report);
  const longPeriod = typeof report.jmaLongPeriod === "number" && report.jmaLongPeriod > 0 ? report.jmaLongPeriod : null;
  const automatic = report.status === "automatic";

  let text = `${label}地震情报，${automatic ? "自动测定" : "正式测定"}。`;
  if (intensity !== null) text += `最大${scaleWord}${intensity}。`;
  if (tsunami) text += tsunami.text;
  if (place !== "") {
    text += `震中位于${place}。`;
    text += magnitude !== null ? `震级${magnitude}级。` : "震级待定。";
    if (shallow) text += "震源极浅。";
    else if (depth !== null) text += `震源深度${depth}千米。`;
  }
  for (const group of groups) text += `${scaleWord}${group.intensity}，${group.names.join("、")}。`;
  if (longPeriod !== null) text += `最大长周期地震动阶级${longPeriod}。`;

  const jmaReport = report.source === "jma";
  let japaneseText = jmaReport ? "" : `${japaneseAgencyName(label, report.source)}。`;
  japaneseText += "地震情報。";
  if (automatic) japaneseText += "自動解析。";
  const time = jmaReport ? localTime(report.occurredAt) : null;
  if (time) japaneseText += `${time.hour}時${time.minute}分ごろ、`;
  const jaPlace = place !== "" ? japanesePlace(place) : "";
  if (reading !== null) japaneseText += `最大${jaScaleWord}${reading}を観測する地震がありました。`;
  else if (place !== "") japaneseText += `${jaPlace}を震源とする地震がありました。`;
  else japaneseText += "地震がありました。";
  if (tsunami) japaneseText += tsunami.japaneseText;
  if (place !== "") {
    japaneseText += `震源地は${jaPlace}。`;
    if (shallow) japaneseText += "震源の深さはごく浅い。";
    else japaneseText += depth !== null ? `震源の深さは${depth}キロ。` : "震源の深さは不明。";
    japaneseText +=
      magnitude !== null ? `地震の規模を示すマグニチュードは、${magnitude}と、推定されています。` : "地震の規模を示すマグニチュードは、不明です。";
  }
  for (const group of groups) {
    japaneseText += `${jaScaleWord}${japaneseIntensityReading(group.intensity)}を、${group.names.map(japanesePlace).join("、")}で観測しています。`;
  }
  if (longPeriod !== null) japaneseText += `長周期地震動階級${longPeriod}を観測しました。`;

  return withPrefix(test, { key: catalogueSpeechKey(report), priority: SpeechPriority.Information, text, japaneseText });
}

// ---------------------------------------------------------------- station reactions

export type ReactionLevel = "weak" | "detected" | "strong";
export const REACTION_LEVELS: readonly ReactionLevel[] = ["weak", "detected", "strong"];

export interface SpeechReaction {
  clusterId: string;
  level: ReactionLevel;
  // Region names (else station labels) of the reacting stations.
  names: string[];
  test?: boolean;
}

export function reactionSpeechMessage(reaction: SpeechReaction): SpeechMessage {
  const names = [...new Set(reaction.names.map(placeText).filter((name) => name !== ""))].slice(0, 2);
  const strength = reaction.level === "weak" ? "轻微震动" : reaction.level === "strong" ? "强烈震动" : "震动";
  return {
    key: `${reaction.test ? "test" : "reaction"}:${reaction.clusterId}`,
    priority: SpeechPriority.Reaction,
    idleOnly: true,
    text: `${names.length > 0 ? names.join("、") : "观测站"}检测到${strength}。`,
    japaneseText: `${names.length > 0 ? names.map(japanesePlace).join("、") : "観測点"}で揺れを検出。`,
  };
}
