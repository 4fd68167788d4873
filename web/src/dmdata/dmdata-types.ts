// The records of the DMDATA telegram feed as the pages hold them: the delivery
// the back end sends, the report read from it, and the closed tables of
// telegram types and field labels.

import type { DmdataReport } from "@/platform/contracts";
import type { IntensityGrid } from "./intensity-grid";
import type { TsunamiBulletin, TsunamiDetails } from "./tsunami-records";

// A delivery as received, plus `historical` for replayed history.
export type DmdataDelivery = DmdataReport & { historical?: boolean };

export type DmdataFamily = "eew" | "realtime" | "earthquake" | "text" | "tsunami" | "grid";

export const DMDATA_TELEGRAM_TYPES: Readonly<Record<string, { title: string; family: DmdataFamily }>> = {
  VXSE42: { title: "紧急地震速报测试", family: "eew" },
  VXSE43: { title: "紧急地震速报（警报）", family: "eew" },
  VXSE44: { title: "紧急地震速报（预报）", family: "eew" },
  VXSE45: { title: "紧急地震速报（地震动预报）", family: "eew" },
  VXSE47: { title: "实时震度", family: "realtime" },
  VXSE51: { title: "震度速报", family: "earthquake" },
  VXSE52: { title: "震源信息", family: "earthquake" },
  VXSE53: { title: "震源与震度信息", family: "earthquake" },
  VXSE56: { title: "地震活动情况", family: "text" },
  VXSE60: { title: "地震次数信息", family: "text" },
  VXSE61: { title: "显著地震震源要素更新", family: "earthquake" },
  VXSE62: { title: "长周期地震动观测信息", family: "earthquake" },
  VYSE50: { title: "南海海槽地震临时信息", family: "text" },
  VYSE51: { title: "南海海槽地震解说信息（临时）", family: "text" },
  VYSE52: { title: "南海海槽地震解说信息（定期）", family: "text" },
  VYSE60: { title: "北海道与三陆近海后续地震注意信息", family: "text" },
  VTSE41: { title: "津波警报、注意报与预报", family: "tsunami" },
  VTSE42: { title: "津波警报、注意报与预报", family: "tsunami" },
  VTSE51: { title: "津波观测与到达信息", family: "tsunami" },
  VTSE52: { title: "近海津波观测信息", family: "tsunami" },
  VTSE53: { title: "津波观测与到达信息", family: "tsunami" },
  WEPA60: { title: "国际津波信息", family: "text" },
  VZSE40: { title: "地震与津波通知", family: "text" },
  IXAC41: { title: "推计震度分布图", family: "grid" },
};

export function telegramTitle(type: string): string {
  return DMDATA_TELEGRAM_TYPES[type]?.title ?? type;
}

export function telegramFamily(type: string): DmdataFamily | null {
  return DMDATA_TELEGRAM_TYPES[type]?.family ?? null;
}

// XML element names shown with a label of their own.
export const DMDATA_FIELD_LABELS: Readonly<Record<string, string>> = {
  Name: "名称",
  Code: "代码",
  Int: "震度",
  MaxInt: "最大震度",
  LgInt: "长周期等级",
  MaxLgInt: "最大长周期等级",
  ForecastInt: "预估震度",
  ForecastLgInt: "预估长周期等级",
  From: "下限",
  To: "上限",
  ArrivalTime: "预计到达",
  DateTime: "时刻",
  FirstHeight: "第一波",
  MaxHeight: "最大波",
  TsunamiHeight: "波高",
  Condition: "状态",
  Initial: "第一波方向",
  HighTideDateTime: "满潮时刻",
  TsunamiRevise: "修订",
  Period: "统计时段",
  Number: "次数",
  Count: "次数",
  StartTime: "开始时刻",
  EndTime: "结束时刻",
  Magnitude: "震级",
  Coordinate: "位置",
  OriginTime: "发震时刻",
  Arrival: "到达",
  InstrumentalIntensity: "计测震度",
  K: "工学基盘面实时震度（K）",
  Sva: "绝对速度响应谱",
  SvaMax: "最大绝对速度响应",
  Pga: "PGA",
  Pgv: "PGV",
  Intensity: "震度",
  Accuracy: "精度",
  Epicenter: "震中精度",
  Depth: "深度精度",
  MagnitudeCalculation: "震级计算精度",
  NumberOfMagnitudeCalculation: "震级计算台站数等级",
  Change: "变更",
};

export interface DmdataField {
  label: string;
  value: string;
}

export interface DmdataObservation {
  name: string;
  code: string;
  intensity: string;
  longPeriod: string;
  values: DmdataField[];
}

export interface DmdataIntensityArea {
  name: string;
  code: string;
  intensity: string;
  longPeriod: string;
  arrival: string;
  condition: string;
  warning: string;
  // Forecasts only: the JMA class the area is forecast to reach.
  forecastGrade?: string;
}

export interface DmdataIntensitySummary {
  mode: "forecast" | "observed";
  maximum: string;
  longPeriod: string;
  openMaximum: boolean;
  areas: DmdataIntensityArea[];
}

// The hypocentre a telegram gives (Body/Earthquake); null values where it gives none.
export interface DmdataHypocentre {
  occurredAt: string | null;
  place: string | null;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  veryShallow: boolean;
  magnitude: number | null;
  magnitudeType: string | null;
}

// An earthquake report of a telegram, in the shape the multi-source catalogue merges.
export interface DmdataCatalogueReport {
  id: string;
  sourceEventId: string;
  source: "jma";
  sourceLabel: string;
  provider: string;
  occurredAt: string;
  latitude: number;
  longitude: number;
  place: string;
  magnitude: number | null;
  magnitudeType: string | null;
  depthKm: number | null;
  depthCondition?: "very-shallow";
  intensity: string | null;
  intensityScale: "jma";
  intensityEstimated?: boolean;
  intensityAreas: Array<{ name: string; intensity: string }>;
  jmaLongPeriod?: { maximum: string; areas: Array<{ name: string; longPeriod: string }> };
  tsunamiInfo: string | null;
  status: "reviewed";
  updatedAt: string | null;
  revisionKey: string;
  narrative: string;
}

export interface DmdataReportRecord {
  delivery: DmdataDelivery;
  type: string;
  title: string;
  originalTitle: string | null;
  eventId: string | null;
  serial: string | null;
  issuedAt: string | null;
  test: boolean;
  cancelled: boolean;
  correction: boolean;
  headline: string | null;
  narrative: string[];
  fields: DmdataField[];
  observations: DmdataObservation[];
  intensitySummary?: DmdataIntensitySummary;
  hypocentre: DmdataHypocentre | null;
  catalogue: DmdataCatalogueReport | null;
  // Read by the tsunami telegram readers.
  tsunami?: TsunamiBulletin;
  tsunamiDetails?: TsunamiDetails;
  grid: IntensityGrid | null;
  gridPending: boolean;
  error: string | null;
}
