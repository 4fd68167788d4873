// The information texts the DMDATA read-out speaks for a telegram, in Chinese
// and Japanese, and the cue sound it plays first.

import { telegramFamily, type DmdataReportRecord } from "@/dmdata/dmdata-types";
import { tsunamiLevel, type TsunamiBulletin, type TsunamiGrade } from "@/dmdata/tsunami-telegrams";
import type { SpeechMessage } from "../../eew/speech/speech-types";
import { tsunamiSentence, type SpeechCatalogueReport } from "../../eew/speech/speech-messages";
import { chineseNumber, intensityText, japaneseIntensityReading, japanesePlace, placeText } from "../../eew/speech/speech-place";

export type ReadoutCue =
  | "VXSE51"
  | "VXSE52"
  | "VXSE53"
  | "VXSE5C"
  | "VTSE5"
  | "tsa01" | "tsa02" | "tsa03" | "tsa04"
  | "tsa12" | "tsa13" | "tsa14"
  | "tsa21" | "tsa22" | "tsa23" | "tsa24"
  | "tsa32" | "tsa33";

// The cue of a change of tsunami level from `previous` to `next`, or null.
export function transitionCue(previous: number, next: number): ReadoutCue | null {
  if (next > previous) return `tsa0${next}` as ReadoutCue;
  if (next < previous) return (next > 1 ? `tsa3${next}` : `tsa2${previous}`) as ReadoutCue;
  return next > 1 ? (`tsa1${next}` as ReadoutCue) : null;
}

const EARTHQUAKE_NAMES: Readonly<Record<string, string>> = {
  VXSE51: "震度速報",
  VXSE52: "震源情報",
  VXSE53: "地震情報",
  VXSE61: "震源更新情報",
  VXSE62: "長周期地震動に関する観測情報",
};

const GRADE_JA: Readonly<Record<TsunamiGrade, string>> = {
  MajorWarning: "大津波警報",
  Warning: "津波警報",
  Watch: "津波注意報",
  Forecast: "津波予報",
};
const GRADE_ORDER: readonly TsunamiGrade[] = ["MajorWarning", "Warning", "Watch", "Forecast"];

const TSUNAMI_CLEARED_TEXT = "津波警报、注意报与预报已解除。";
const TSUNAMI_CLEARED_JAPANESE = "津波警報、津波注意報、津波予報は解除されました。";

function readoutKey(record: DmdataReportRecord): string {
  return `dmdata:${record.type}:${record.eventId || "information"}`;
}

function clean(text: string): string {
  return text.replace(/[<>]/g, "").trim();
}

function message(record: DmdataReportRecord, text: string, japaneseText: string, priority: number, terminal = false): SpeechMessage {
  return {
    key: readoutKey(record),
    priority,
    ...(terminal ? { terminal: true } : {}),
    text: clean(text),
    japaneseText: clean(japaneseText),
  };
}

// "午後4時29分ごろ" of a time, in Japan Standard Time.
function japaneseTimePhrase(iso: string | null | undefined): string | null {
  const ms = iso ? Date.parse(iso) : Number.NaN;
  if (!Number.isFinite(ms)) return null;
  const jst = new Date(ms + 9 * 3_600_000);
  const hour = jst.getUTCHours();
  return `${hour < 12 ? "午前" : "午後"}${hour % 12}時${jst.getUTCMinutes()}分ごろ`;
}

interface AreaGroup {
  value: string;
  reading: string;
  names: string[];
  rank: number;
}

const INTENSITY_RANK = ["3", "4", "5弱", "5强", "6弱", "6强", "7"];

// Areas of intensity 3 and above (or long-period classes 1–4), grouped by value, highest first.
function areaGroups(record: DmdataReportRecord, longPeriod: boolean): AreaGroup[] {
  const groups = new Map<string, AreaGroup>();
  for (const area of record.intensitySummary?.areas ?? []) {
    const name = placeText(area.name);
    if (!name) continue;
    let value: string | null;
    let reading: string | null;
    let rank: number;
    if (longPeriod) {
      value = /^[1-4]$/.test(area.longPeriod) ? area.longPeriod : null;
      reading = value;
      rank = Number(value);
    } else {
      value = intensityText(area.intensity);
      reading = japaneseIntensityReading(area.intensity);
      rank = value === null ? -1 : INTENSITY_RANK.indexOf(value);
    }
    if (value === null || reading === null || rank < (longPeriod ? 1 : 0)) continue;
    const group = groups.get(value) ?? { value, reading, names: [], rank };
    group.names.push(name);
    groups.set(value, group);
  }
  return [...groups.values()].sort((a, b) => b.rank - a.rank);
}

function areaPart(record: DmdataReportRecord, longPeriod: boolean): { zh: string; ja: string } {
  const groups = areaGroups(record, longPeriod);
  const zhWord = longPeriod ? "长周期地震动等级" : "震度";
  const jaWord = longPeriod ? "長周期地震動階級" : "震度";
  return {
    zh: groups.map((group) => `${zhWord}${group.value}，${group.names.join("、")}。`).join(""),
    ja: groups.map((group) => `${jaWord}${group.reading}、${group.names.map(japanesePlace).join("、")}。`).join(""),
  };
}

function placePart(record: DmdataReportRecord, long: boolean): { zh: string; ja: string } | null {
  const catalogue = record.catalogue;
  const place = placeText(catalogue?.place === "震中位置待定" ? "" : catalogue?.place);
  if (!catalogue || !place) return null;
  const shallow = catalogue.depthCondition === "very-shallow";
  const depth = chineseNumber(catalogue.depthKm);
  const magnitude = chineseNumber(catalogue.magnitude);
  let zh = `震中位于${place}。`;
  if (shallow) zh += "震源极浅。";
  else if (depth !== null) zh += `深度${depth}千米。`;
  if (magnitude !== null) zh += `震级${magnitude}。`;
  let ja = `震源地は、${japanesePlace(place)}。`;
  const jaDepth = catalogue.depthKm === null ? null : String(catalogue.depthKm);
  const jaMagnitude = catalogue.magnitude === null ? null : catalogue.magnitude.toFixed(1);
  if (long) {
    ja += shallow ? "震源の深さはごく浅い。" : jaDepth !== null ? `震源の深さは${jaDepth}キロ。` : "震源の深さは不明。";
    ja += jaMagnitude !== null ? `地震の規模を示すマグニチュードは、${jaMagnitude}と、推定されています。` : "地震の規模を示すマグニチュードは、不明です。";
  } else {
    if (shallow) ja += "深さはごく浅い。";
    else if (jaDepth !== null) ja += `深さ${jaDepth}キロメートル。`;
    if (jaMagnitude !== null) ja += `マグニチュード${jaMagnitude}。`;
  }
  return { zh, ja };
}

function tsunamiPart(record: DmdataReportRecord, short: boolean): { zh: string; ja: string } {
  const sentence = record.catalogue ? tsunamiSentence(record.catalogue as unknown as SpeechCatalogueReport) : null;
  if (sentence) return { zh: sentence.text, ja: sentence.japaneseText };
  return short ? { zh: "请留意后续信息。", ja: "今後の情報に注意してください。" } : { zh: "", ja: "" };
}

function earthquakeText(record: DmdataReportRecord): SpeechMessage | null {
  const jaName = record.type === "VXSE62" && (record.originalTitle ?? "").includes("遠地地震") ? "遠地地震に関する情報" : EARTHQUAKE_NAMES[record.type]!;
  if (record.cancelled) {
    return message(record, `先前发布的${record.title}已取消。`, `先ほどの${jaName}は、キャンセルされました。`, 1, true);
  }
  let zh = (record.correction ? "订正。" : "") + `${record.title}。`;
  let ja = (record.correction ? "訂正です。" : "") + (record.type === "VXSE61" ? "震源が更新されました。" : `${jaName}。`);
  const summary = record.intensitySummary?.mode === "observed" ? record.intensitySummary : undefined;
  switch (record.type) {
    case "VXSE51": {
      const maximum = intensityText(summary?.maximum);
      const reading = japaneseIntensityReading(summary?.maximum);
      if (!maximum || !reading) return null;
      const areas = areaPart(record, false);
      zh += `最大震度${maximum}。${areas.zh}`;
      ja += `最大震度は${reading}です。${areas.ja}`;
      break;
    }
    case "VXSE52":
    case "VXSE61": {
      const place = placePart(record, false);
      if (!place) return null;
      const tsunami = tsunamiPart(record, true);
      zh += place.zh + tsunami.zh;
      ja += place.ja + tsunami.ja;
      break;
    }
    case "VXSE62": {
      const level = summary?.longPeriod ?? "";
      if (!/^[1-4]$/.test(level)) return null;
      const time = japaneseTimePhrase(record.hypocentre?.occurredAt);
      const areas = areaPart(record, true);
      zh += `观测到长周期地震动等级${level}。${areas.zh}`;
      ja += `${time ?? ""}の地震により、長周期地震動階級${level}を観測しました。${areas.ja}`;
      break;
    }
    default: {
      const maximum = intensityText(summary?.maximum);
      const reading = japaneseIntensityReading(summary?.maximum);
      const place = placePart(record, true);
      const distant = (record.originalTitle ?? "").includes("遠地地震");
      const time = japaneseTimePhrase(record.hypocentre?.occurredAt);
      let opening: string;
      if (reading) opening = `最大震度${reading}を観測する地震がありました。`;
      else if (distant) opening = "海外で、規模の大きな地震がありました。";
      else if (place) opening = `${japanesePlace(placeText(record.catalogue!.place))}を震源とする地震がありました。`;
      else return null;
      const tsunami = tsunamiPart(record, false);
      const areas = areaPart(record, false);
      if (maximum) zh += `最大震度${maximum}。`;
      zh += tsunami.zh + (place?.zh ?? "") + areas.zh;
      ja += (time ? `${time}、` : "") + opening + tsunami.ja + (place?.ja ?? "") + areas.ja;
    }
  }
  return message(record, zh, ja, 0);
}

function bulletinText(record: DmdataReportRecord, bulletin: TsunamiBulletin, start: { zh: string; ja: string }): SpeechMessage {
  if (bulletin.cancelled) return message(record, TSUNAMI_CLEARED_TEXT, TSUNAMI_CLEARED_JAPANESE, 1);
  let zh = start.zh;
  let ja = start.ja;
  for (const grade of GRADE_ORDER) {
    const names = bulletin.areas.filter((area) => area.grade === grade).map((area) => area.name);
    if (names.length === 0) continue;
    zh += `${names.join("、")}发布${GRADE_JA[grade]}。`;
    ja += `${names.join("、")}に、${GRADE_JA[grade]}が発表されました。`;
  }
  if (tsunamiLevel(bulletin) >= 3) {
    zh += "请立即撤离至高处或安全地点。";
    ja += "ただちに避難してください。";
  }
  return message(record, zh, ja, 1);
}

// The speech of a telegram, or null when it has none.
export function readoutSpeech(record: DmdataReportRecord): SpeechMessage | null {
  const family = telegramFamily(record.type);
  if (!family || record.test || record.error || family === "eew" || family === "realtime") return null;
  if (family === "grid" && !record.grid) return null;
  if (family === "earthquake") return earthquakeText(record);
  const priority = family === "tsunami" ? 1 : 0;
  const ownTitle = record.originalTitle || record.title;
  if (record.cancelled) {
    return message(record, `先前发布的${record.title}已取消。`, `先ほどの${ownTitle}は、取り消されました。`, priority, true);
  }
  const start = {
    zh: (record.correction ? "订正。" : "") + `${record.title}。`,
    ja: (record.correction ? "訂正です。" : "") + `${ownTitle}。`,
  };
  if (record.tsunami && !record.tsunami.withdrawn) return bulletinText(record, record.tsunami, start);
  let body = [record.headline, ...record.narrative].filter((text): text is string => !!text).join("。");
  for (const station of record.tsunamiDetails?.observations ?? []) {
    const { first, maximum } = station.observation;
    const values = [first?.initial ?? "", maximum?.height ?? "", maximum?.condition ?? ""].filter((value) => value !== "");
    if (values.length > 0) body += `${body ? "。" : ""}${station.name || station.code}。${values.join("、")}`;
  }
  const text = body ? `${body}。` : "";
  if (!text && !record.headline) return message(record, start.zh, start.ja, priority);
  return message(record, start.zh + text, start.ja + text, priority);
}

// The cue of a selected telegram; `previous` is the bulletin current before it.
export function readoutCue(record: DmdataReportRecord, previous: TsunamiBulletin | null): ReadoutCue | null {
  if (record.delivery.warning) return null;
  if (record.cancelled) return "VXSE5C";
  if (record.tsunami) return transitionCue(tsunamiLevel(previous), tsunamiLevel(record.tsunami));
  if (["VTSE51", "VTSE52", "VTSE53", "WEPA60"].includes(record.type)) return "VTSE5";
  if (record.type === "VXSE51") return "VXSE51";
  if (record.type === "VXSE52" || record.type === "VXSE61") return "VXSE52";
  return "VXSE53";
}
