export default {
  "mapPage.rawCode": "原始代碼",
  "mapPage.kmaEstimated": "PGA 為 MMI 分檔估算，計測震度與 CSIS 烈度均為換算值。",
  "mapPage.palertEstimated": "震度由 PGA 估算",
  "mapPage.delayedStationWaveform": "收到延遲波形，落後 {seconds} 秒",
  "mapPage.upstreamStationWaveform": "上游波形正常，本機接收延遲",
  "mapPage.waveformStatusOnly": "僅有測站狀態",
} as const;
