export default {
  "mapPage.rawCode": "生コード",
  "mapPage.kmaEstimated": "PGA は MMI 階級からの推定値で、計測震度と CSIS 烈度は換算値です。",
  "mapPage.palertEstimated": "震度は PGA から推定",
  "mapPage.delayedStationWaveform": "遅延波形を受信、{seconds} 秒遅れ",
  "mapPage.upstreamStationWaveform": "上流の波形は正常、本機の受信が遅延",
  "mapPage.waveformStatusOnly": "観測点の状態のみ",
} as const;
