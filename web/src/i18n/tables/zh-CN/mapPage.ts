export default {
  "mapPage.rawCode": "原始代码",
  "mapPage.kmaEstimated": "PGA 为 MMI 分档估算，计测震度与 CSIS 烈度均为换算值。",
  "mapPage.palertEstimated": "震度由 PGA 估算",
  "mapPage.delayedStationWaveform": "收到延迟波形，滞后 {seconds} 秒",
  "mapPage.upstreamStationWaveform": "上游波形正常，本机接收延迟",
  "mapPage.waveformStatusOnly": "仅有台站状态",
} as const;
