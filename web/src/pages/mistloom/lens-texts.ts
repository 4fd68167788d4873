// The rain lens page's language and texts. The page stands alone (it is also
// opened outside the application), so it keeps its own small tables: a text is
// looked up in the page language's table, then in English, then the key itself.

import { detectBrowserLocale, type TableLocale } from "@/i18n/locales";

const zhCN = {
  title: "Mistloom · 数据成雨",
  description: "把 25 个小时的降雨量变成实时的三维雨景。",
  lens: "自然透镜",
  gateTitle: "请旋转至横屏",
  gateBody: "旋转手机以完整体验 Mistloom 数据成雨",
  gateSound: "建议开启声音",
  gateDesktop: "电脑端体验更佳",
  gateBrowser: "如果当前页面无法旋转，请轻点“⋮”并选择“在浏览器中打开”",
  soundOn: "开启雨声",
  soundOff: "关闭雨声",
  editor: "降雨数据",
  tuning: "效果参数",
  unit: "毫米/小时",
  noTemperature: "温度暂无数据",
  noCondition: "天气暂无数据",
  noWebgl: "无法显示实时雨景",
  noWebglBody: "此设备或浏览器无法创建 WebGL2 图形环境。请升级浏览器，或确认硬件加速已开启。",
  contextLost: "图形环境暂时中断，正在等待浏览器恢复。",
  wrongCount: "降雨数据必须包含 {n} 个时间点",
  wrongValue: "降雨量必须是大于或等于 0 的有限数字",
  editorTitle: "降雨数据",
  exactInput: "精确输入 25 个时间点",
  applyExact: "应用精确数据",
  restoreDefault: "恢复默认",
  close: "关闭",
  savedPoint: "已保存 {time} · {value} mm/h",
  savedField: "已保存 {time} 的降雨量。",
  emptyField: "请输入降雨量",
  badField: "请输入大于或等于 0 的有限数字",
  fixSummary: "有 {n} 个时间点需要修正，已定位到第一处。",
  rebuilding: "正在重建降雨效果…",
  applied: "已应用并保存 {count} 个时间点，当前最大值 {maximum} mm/h。",
  applyFailed: "应用降雨数据失败",
  restored: "已恢复并应用内置默认降雨数据。",
  copy: "复制参数",
  copied: "已复制 ✓",
  copyFailed: "复制失败",
  reset: "恢复默认参数",
  resetConfirm: "恢复所有视觉、性能和图层参数为代码默认值？页面将刷新。",
  reloadNotice: "此参数将在页面刷新后生效。",
  reload: "刷新页面",
  // The tuning panel's groups.
  groupLayout: "界面布局",
  groupLayers: "图层开关",
  groupCamera: "相机构图",
  groupRain: "雨体与雨珠",
  groupMetal: "液态金属雨",
  groupFloorGlow: "近水提亮",
  groupWater: "水面与倒影",
  groupMist: "水线雾霭",
  groupRipple: "GPU 涟漪物理",
  groupGlints: "水面碎光",
  groupImpacts: "落水泡沫与飞溅",
  groupWaterfallBody: "峰值瀑布 · 体积",
  groupWaterfallFilaments: "峰值瀑布 · 雨丝",
  groupOrbit: "交互视角轨道",
  groupQuality: "粒子数量与性能",
  groupUnsorted: "新增未分类参数",
} as const;

export type LensTextKey = keyof typeof zhCN;
type Table = Partial<Record<LensTextKey, string>>;

const en: Record<LensTextKey, string> = {
  title: "Mistloom · Data into Rain",
  description: "25 hours of rainfall as a live 3-D rain landscape.",
  lens: "Nature Lens",
  gateTitle: "Please rotate to landscape",
  gateBody: "Rotate your phone to experience Mistloom · Data into Rain in full",
  gateSound: "Sound on is recommended",
  gateDesktop: "Best experienced on a computer",
  gateBrowser: "If this page cannot rotate, tap “⋮” and choose “Open in browser”",
  soundOn: "Turn on rain sound",
  soundOff: "Turn off rain sound",
  editor: "Rainfall data",
  tuning: "Effect parameters",
  unit: "mm/h",
  noTemperature: "No temperature data",
  noCondition: "No weather data",
  noWebgl: "The live rain scene cannot be shown",
  noWebglBody: "This device or browser cannot create a WebGL2 graphics context. Update the browser or make sure hardware acceleration is on.",
  contextLost: "The graphics context was interrupted; waiting for the browser to restore it.",
  wrongCount: "Rainfall data must have {n} time points",
  wrongValue: "Rainfall must be a finite number of 0 or more",
  editorTitle: "Rainfall data",
  exactInput: "Exact input for 25 time points",
  applyExact: "Apply exact data",
  restoreDefault: "Restore defaults",
  close: "Close",
  savedPoint: "Saved {time} · {value} mm/h",
  savedField: "Saved the rainfall at {time}.",
  emptyField: "Enter a rainfall value",
  badField: "Enter a finite number of 0 or more",
  fixSummary: "{n} time points need fixing; moved to the first one.",
  rebuilding: "Rebuilding the rain…",
  applied: "Applied and saved {count} time points; the maximum is now {maximum} mm/h.",
  applyFailed: "Applying the rainfall data failed",
  restored: "Restored and applied the built-in default rainfall.",
  copy: "Copy parameters",
  copied: "Copied ✓",
  copyFailed: "Copy failed",
  reset: "Reset parameters",
  resetConfirm: "Reset every visual, performance and layer parameter to its default? The page will reload.",
  reloadNotice: "This parameter takes effect after the page reloads.",
  reload: "Reload page",
  groupLayout: "Layout",
  groupLayers: "Layers",
  groupCamera: "Camera framing",
  groupRain: "Rain and raindrops",
  groupMetal: "Liquid-metal rain",
  groupFloorGlow: "Glow near the water",
  groupWater: "Water and reflections",
  groupMist: "Mist at the waterline",
  groupRipple: "GPU ripple physics",
  groupGlints: "Glints on the water",
  groupImpacts: "Impact foam and splashes",
  groupWaterfallBody: "Peak waterfall · body",
  groupWaterfallFilaments: "Peak waterfall · filaments",
  groupOrbit: "Interactive view orbit",
  groupQuality: "Particle counts and performance",
  groupUnsorted: "New unsorted parameters",
};

const zhTW: Table = {
  title: "Mistloom · 數據成雨",
  description: "把 25 個小時的降雨量變成即時的三維雨景。",
  lens: "自然透鏡",
  gateTitle: "請旋轉至橫向",
  gateBody: "旋轉手機以完整體驗 Mistloom 數據成雨",
  gateSound: "建議開啟聲音",
  gateDesktop: "電腦端體驗更佳",
  gateBrowser: "如果目前頁面無法旋轉，請輕點「⋮」並選擇「在瀏覽器中開啟」",
  soundOn: "開啟雨聲",
  soundOff: "關閉雨聲",
  editor: "降雨資料",
  tuning: "效果參數",
  unit: "毫米/小時",
  noTemperature: "溫度暫無資料",
  noCondition: "天氣暫無資料",
  noWebgl: "無法顯示即時雨景",
  contextLost: "圖形環境暫時中斷，正在等待瀏覽器恢復。",
  close: "關閉",
  groupLayout: "介面佈局",
  groupLayers: "圖層開關",
  groupCamera: "相機構圖",
  groupRain: "雨體與雨珠",
  groupMetal: "液態金屬雨",
  groupFloorGlow: "近水提亮",
  groupWater: "水面與倒影",
  groupMist: "水線霧靄",
  groupRipple: "GPU 漣漪物理",
  groupGlints: "水面碎光",
  groupImpacts: "落水泡沫與飛濺",
  groupWaterfallBody: "峰值瀑布 · 體積",
  groupWaterfallFilaments: "峰值瀑布 · 雨絲",
  groupOrbit: "互動視角軌道",
  groupQuality: "粒子數量與效能",
  groupUnsorted: "新增未分類參數",
};

const ja: Table = {
  title: "Mistloom · データを雨に",
  description: "25 時間分の降水量をリアルタイムの 3D 雨景に。",
  lens: "ネイチャーレンズ",
  gateTitle: "横向きにしてください",
  gateBody: "スマートフォンを回転して Mistloom をフルにお楽しみください",
  gateSound: "サウンドをオンにすることをおすすめします",
  gateDesktop: "パソコンでの閲覧がおすすめです",
  soundOn: "雨音をオン",
  soundOff: "雨音をオフ",
  editor: "降水データ",
  tuning: "エフェクト設定",
  unit: "mm/時",
  noTemperature: "気温データなし",
  noCondition: "天気データなし",
  noWebgl: "リアルタイムの雨景を表示できません",
  contextLost: "グラフィックス環境が一時的に中断されました。ブラウザーの復旧を待っています。",
  close: "閉じる",
  groupLayout: "レイアウト",
  groupLayers: "レイヤー",
  groupCamera: "カメラ構図",
  groupRain: "雨と雨粒",
  groupMetal: "液体金属の雨",
  groupFloorGlow: "水面近くの明るさ",
  groupWater: "水面と反射",
  groupMist: "水際の霧",
  groupRipple: "GPU 波紋物理",
  groupGlints: "水面のきらめき",
  groupImpacts: "着水の泡としぶき",
  groupWaterfallBody: "ピークの滝 · 本体",
  groupWaterfallFilaments: "ピークの滝 · 雨筋",
  groupOrbit: "インタラクティブ視点の軌道",
  groupQuality: "粒子数とパフォーマンス",
  groupUnsorted: "未分類の新しいパラメーター",
};

const TABLES: Record<TableLocale, Table> = { "zh-CN": zhCN, "zh-TW": zhTW, en, ja };

// The X (Twitter) app's user-agent tokens and the service's own and link-shortening domains.
const X_APP = /\bTwitter(Android)?\b|\bTwitterAndroid\b/i;
const X_REFERRER = /^https?:\/\/([\w-]+\.)*(twitter\.com|x\.com|t\.co)(\/|$)/i;

interface LanguageSource {
  search: string;
  userAgent: string;
  referrer: string;
  languages: readonly string[];
}

// The page's language: `lang` in the address, else English from the X app or a
// link on that service, else the browser's first language.
export function pageLanguage(source: LanguageSource): TableLocale {
  const tag = new URLSearchParams(source.search).get("lang");
  if (tag) return detectBrowserLocale([tag]);
  if (X_APP.test(source.userAgent) || X_REFERRER.test(source.referrer)) return "en";
  return detectBrowserLocale(source.languages.slice(0, 1));
}

export const isDeveloperMode = (search: string) => new URLSearchParams(search).get("developer") === "1";

let table: Table = zhCN;

export function setLensLanguage(locale: TableLocale): void {
  table = TABLES[locale];
}

export function lensText(key: LensTextKey, parameters?: Record<string, string | number>): string {
  const text = table[key] ?? en[key] ?? key;
  return parameters ? text.replace(/\{(\w+)\}/g, (written, name: string) => (name in parameters ? String(parameters[name]) : written)) : text;
}
