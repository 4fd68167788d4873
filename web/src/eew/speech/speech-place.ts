// Text rules of the spoken messages: cleaning, numbers, intensities, agency
// names, and the conversion of place names into Japanese a speech engine reads
// correctly. The JMA hypocentre regions and the region names are converted
// tables (tools/map-data); the rest are the program's own rows.

import hypRegionRows from "../../../data/jma-hyp-regions.json";
import regionNameRows from "../../../data/region-names.json";

const MAX_TEXT = 100;

export function cleanText(value: unknown): string {
  if (value === null || value === undefined) return "";
  const text = String(value).replace(/[<>\r\n]/g, " ").trim();
  const characters = Array.from(text);
  return characters.length > MAX_TEXT ? characters.slice(0, MAX_TEXT).join("") : text;
}

// 6.5 -> "6点5"; null for anything but a finite number.
export function chineseNumber(value: unknown): string | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return String(value).replace(".", "点");
}

const NO_INTENSITY = new Set(["unknown", "不明", "未知", "不詳", "-", "--", "---", ""]);

// The intensity as spoken text ("5弱", "6强", "4"), or null when none is known.
export function intensityText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const raw = typeof value === "number" ? (Number.isFinite(value) ? String(value) : "") : String(value);
  if (NO_INTENSITY.has(raw.trim().toLowerCase())) return null;
  return cleanText(raw)
    .replace(/^([56])-$/, "$1弱")
    .replace(/^([56])\+$/, "$1强")
    .replace("強", "强");
}

const JMA_RANKS = ["0", "1", "2", "3", "4", "5弱", "5强", "6弱", "6强", "7"];

// The rank to compare intensities by, or null when none is known.
export function intensityRank(value: unknown, scale: string): number | null {
  const text = intensityText(value);
  if (text === null) return null;
  if (scale === "jma") {
    const rank = JMA_RANKS.indexOf(text);
    return rank < 0 ? null : rank;
  }
  const number = Number(text);
  return Number.isFinite(number) ? number : null;
}

const NO_PLACE =
  /^(?:(?:震源|震中|位置|震央)[\s:：]*)?(?:調査中|调查中|調查中|調査中です|不明|未知|待定|未定|位置待定|位置不明|unknown|--|---)$/i;

// The cleaned place, or "" when the text says the place is not known.
export function placeText(value: unknown): string {
  const place = cleanText(value);
  return place === "" || NO_PLACE.test(place) ? "" : place;
}

const JAPANESE_INTENSITY: Readonly<Record<string, string>> = {
  "5弱": "ごじゃく",
  "5強": "ごきょう",
  "6弱": "ろくじゃく",
  "6強": "ろくきょう",
};

export function japaneseIntensityReading(value: unknown): string | null {
  const text = intensityText(value);
  if (text === null) return null;
  const normalised = text.replace("强", "強");
  return JAPANESE_INTENSITY[normalised] ?? normalised;
}

const AGENCY_BY_LABEL: Readonly<Record<string, string>> = {
  日本气象厅: "気象庁",
  日本気象庁: "気象庁",
  中国地震台网: "中国地震台網",
  台湾中央气象署: "台湾中央気象署",
  香港天文台: "香港天文台",
};
const AGENCY_BY_SOURCE: Readonly<Record<string, string>> = {
  jma: "気象庁",
  cenc: "中国地震台網",
  cwa: "台湾中央気象署",
  hko: "香港天文台",
  usgs: "米国地質調査所",
  emsc: "ヨーロッパ地中海地震学センター",
};

export function japaneseAgencyName(label: string, sourceId: string): string {
  return AGENCY_BY_LABEL[label] ?? AGENCY_BY_SOURCE[sourceId] ?? label;
}

// The distinct cleaned warning areas; the regions instead when there are more than 10 areas.
export function spokenWarningAreas(areas: readonly unknown[] | undefined, regions: readonly unknown[] | undefined): string[] {
  const distinct = (values: readonly unknown[] | undefined) => [...new Set((values ?? []).map(cleanText).filter((text) => text !== ""))];
  const cleaned = distinct(areas);
  const cleanedRegions = distinct(regions);
  return cleaned.length > 10 && cleanedRegions.length > 0 ? cleanedRegions : cleaned;
}

// ---------------------------------------------------------------- Japanese places

interface HypRegionRow {
  code: string;
  name: string;
}
interface RegionNameRow {
  id: string;
  ja: string;
  names: string[];
}

// The workbook names the regions in Japanese only; other languages reach the
// Japanese name through the foreign-name table below.
const hypRegions = new Map<string, string>((hypRegionRows as HypRegionRow[]).map((row) => [row.name.normalize("NFKC"), row.name]));

export function hypRegionCount(): number {
  return hypRegions.size;
}

const FOREIGN_ROWS: readonly (readonly [readonly string[], string])[] = [
  [["巴拿马", "巴拿馬", "Panama"], "パナマ"],
  [["印度尼西亚", "印度尼西亞", "印尼", "Indonesia"], "インドネシア"],
  [["菲律宾", "菲律賓", "Philippines"], "フィリピン"],
  [["新西兰", "紐西蘭", "New Zealand"], "ニュージーランド"],
  [["智利", "Chile"], "チリ"],
  [["墨西哥", "Mexico"], "メキシコ"],
  [["阿拉斯加", "Alaska"], "アラスカ"],
  [["加利福尼亚", "加利福尼亞", "California"], "カリフォルニア"],
  [["巴布亚新几内亚", "巴布亞新幾內亞", "Papua New Guinea"], "パプアニューギニア"],
  [["震源区域", "震源區域", "Epicentral area"], "震源付近"],
  [["宫城"], "宮城"],
  [["福岛"], "福島"],
  [["茨城县"], "茨城県"],
  [["千叶"], "千葉"],
  [["东京"], "東京"],
  [["长野"], "長野"],
  [["静冈"], "静岡"],
  [["鸟取"], "鳥取"],
  [["岛根"], "島根"],
  [["鹿儿岛"], "鹿児島"],
  [["冲绳"], "沖縄"],
  [["宫古岛"], "宮古島"],
  [["与那国"], "与那国"],
  [["关东"], "関東"],
  [["测试海域"], "テスト海域"],
  [["测试地区"], "テスト地域"],
];

const READINGS: Readonly<Record<string, string>> = {
  四川: "しせん", 重慶: "じゅうけい", 雲南: "うんなん", 貴州: "きしゅう", 広東: "かんとん", 広西: "こうせい",
  陝西: "せんせい", 山西: "さんせい", 新疆: "しんきょう", 北京: "ペキン", 上海: "シャンハイ", 台湾: "たいわん", 香港: "ホンコン",
  日本海: "にほんかい",
  北海道: "ほっかいどう", 石狩: "いしかり", 渡島: "おしま", 檜山: "ひやま", 後志: "しりべし", 空知: "そらち", 上川: "かみかわ",
  留萌: "るもい", 宗谷: "そうや", 利尻: "りしり", 礼文: "れぶん", 網走: "あばしり", 紋別: "もんべつ", 胆振: "いぶり",
  日高: "ひだか", 十勝: "とかち", 釧路: "くしろ", 根室: "ねむろ", 浦河: "うらかわ", 苫小牧: "とまこまい", 国後: "くなしり", 択捉: "えとろふ",
  青森: "あおもり", 津軽: "つがる", 三八上北: "さんぱちかみきた", 岩手: "いわて", 宮城: "みやぎ", 秋田: "あきた", 山形: "やまがた",
  最上: "もがみ", 置賜: "おきたま", 福島: "ふくしま", 中通り: "なかどおり", 浜通り: "はまどおり", 会津: "あいづ", 三陸: "さんりく",
  茨城: "いばらき", 栃木: "とちぎ", 群馬: "ぐんま", 埼玉: "さいたま", 千葉: "ちば", 東京: "とうきょう", 神奈川: "かながわ",
  新潟: "にいがた", 石川: "いしかわ", 能登: "のと", 長野: "ながの", 静岡: "しずおか", 駿河: "するが", 相模: "さがみ", 岐阜: "ぎふ", 愛知: "あいち",
  紀伊: "きい", 和歌山: "わかやま", 鳥取: "とっとり", 島根: "しまね", 豊後: "ぶんご", 伊予: "いよ", 愛媛: "えひめ", 日向灘: "ひゅうがなだ",
  鹿児島: "かごしま", 宮崎: "みやざき", 山沿い: "やまぞい", 大隅: "おおすみ", 薩摩: "さつま", 奄美: "あまみ", 沖縄: "おきなわ",
  宮古島: "みやこじま", 八重山: "やえやま", 与那国: "よなぐに",
  小笠原: "おがさわら", 父島: "ちちじま", 母島: "ははじま", 鳥島: "とりしま",
  関東甲信: "かんとうこうしん", 北陸: "ほくりく", 近畿: "きんき", 九州: "きゅうしゅう", 四国: "しこく", 中部: "ちゅうぶ",
  南東: "なんとう", 南西: "なんせい", 北東: "ほくとう", 北西: "ほくせい", 沖: "おき",
};

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const isLatin = (text: string) => /^[\x20-\x7e]+$/.test(text);

// One pass over the text, longest names first, so a replaced name is never replaced again.
function replacer(table: ReadonlyMap<string, string>, caseless: boolean): (text: string) => string {
  const names = [...table.keys()].sort((a, b) => b.length - a.length || (a < b ? -1 : 1));
  if (names.length === 0) return (text) => text;
  const pattern = names.map((name) => (isLatin(name) ? `\\b${escapeRegExp(name)}\\b` : escapeRegExp(name))).join("|");
  const expression = new RegExp(pattern, caseless ? "gi" : "g");
  const lookup = new Map([...table].map(([name, value]) => [caseless ? name.toLowerCase() : name, value]));
  return (text) => text.replace(expression, (found) => lookup.get(caseless ? found.toLowerCase() : found) ?? found);
}

function foreignNameTable(): Map<string, string> {
  const table = new Map<string, string>();
  for (const row of regionNameRows as RegionNameRow[]) {
    for (const name of row.names) table.set(name.toLowerCase(), row.ja);
  }
  for (const [names, japanese] of FOREIGN_ROWS) {
    for (const name of names) table.set(name.toLowerCase(), japanese);
  }
  return table;
}

const replaceForeignNames = replacer(foreignNameTable(), true);
const replaceReadings = replacer(new Map(Object.entries(READINGS)), false);

const GENERIC_WORDS: readonly (readonly [RegExp, string])[] = [
  [/附近|周边|周邊/g, "付近"],
  [/近海/g, "沖"],
  [/群岛/g, "諸島"],
  [/东部/g, "東部"],
  [/县/g, "県"],
];

const NEAR = /^near\s+/i;
const OFFSHORE = /^(?:off the coast of|offshore)\s+/i;

// A place as the Japanese texts say it. A "near"/"offshore" word before the
// name becomes 付近/沖 after the converted name, outside the readings.
export function japanesePlace(place: string): string {
  let name = place.trim();
  name = hypRegions.get(name.normalize("NFKC")) ?? name;
  let suffix = "";
  if (NEAR.test(name)) {
    name = name.replace(NEAR, "");
    suffix = "付近";
  } else if (OFFSHORE.test(name)) {
    name = name.replace(OFFSHORE, "");
    suffix = "沖";
  }
  name = replaceForeignNames(name);
  for (const [pattern, replacement] of GENERIC_WORDS) name = name.replace(pattern, replacement);
  return replaceReadings(name) + suffix;
}
