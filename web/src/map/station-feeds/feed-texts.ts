// The station feeds' user-visible texts by their text-table keys; a key the
// current tables lack shows its simplified Chinese text from here.
import { translateText } from "@/i18n/text-tables";

export const STATION_FEED_TEXTS = {
  "mapPage.rawCode": "原始代码",
  "mapPage.kmaEstimated": "PGA 为 MMI 分档估算，计测震度与 CSIS 烈度均为换算值。",
  "mapPage.palertEstimated": "震度由 PGA 估算",
  "mapPage.delayedStationWaveform": "收到延迟波形，滞后 {seconds} 秒",
  "mapPage.upstreamStationWaveform": "上游波形正常，本机接收延迟",
  "mapPage.waveformStatusOnly": "仅有台站状态",
  "stationFeeds.liveEnvelope": "实时包络",
  "stationFeeds.liveWaveform": "实时波形",
  "stationFeeds.interrupted": "数据中断",
  "stationFeeds.waiting": "等待数据",
  "stationFeeds.gqDynamic": "台站动态",
  "stationFeeds.gqSupplement": "GQ 补充",
  "stationFeeds.gqRawValue": "（GQ 原始值）",
  "stationFeeds.unsignedEnvelope": "未校准包络",
  "stationFeeds.verticalPeak": "垂直分量峰值",
  "stationFeeds.amplitudeNotReady": "振幅未就绪",
  "stationFeeds.dataLag": "数据延迟 {seconds} 秒",
  "stationFeeds.noInstrumentalIntensity": "此源不提供计测震度，PGA 请切换配色查看",
  "stationFeeds.staleSnapshot": "过期台站快照",
  "stationFeeds.staleGqSnapshot": "过期 GQ 台站快照",
  "stationFeeds.directInterrupted": "全球台站直连中断，正在重试",
  "stationFeeds.loadingMetadata": "{name} · 正在核对台站资料，已有 {ready} 个台站就绪",
  "stationFeeds.subscribing": "{name} · 已发送订阅请求 {done}/{total}",
  "stationFeeds.waitingRealtime": "等待实时数据",
  "stationFeeds.delayedWaveform": "收到延迟波形",
  "stationFeeds.connectionLost": "连接中断",
  "stationFeeds.connecting": "正在连接",
  "stationFeeds.chinaHistorical": "文件内历史最大 PGA {value} Gal",
  "stationFeeds.chinaSimulated": "模拟 PGA {value} Gal · 非实测",
  "stationFeeds.chinaBlue": "展示 PGA 0 Gal",
  "stationFeeds.chinaGray": "无实时数据",
} as const;

export type StationFeedTextKey = keyof typeof STATION_FEED_TEXTS;

export function stationFeedText(key: StationFeedTextKey, values: Record<string, string | number> = {}): string {
  const found = translateText(key);
  let text: string = found === key ? STATION_FEED_TEXTS[key] : found;
  for (const [name, value] of Object.entries(values)) text = text.split(`{${name}}`).join(String(value));
  return text;
}
