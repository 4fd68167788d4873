export default {
  "stationColors.estimated": "估算",
  "stationColors.rules": "台站数据规则",
  "stationColors.intensity": "计测震度",
  "stationColors.macroseismicIntensity": "计测烈度",
  "stationColors.pga": "PGA（加速度）",
  "stationColors.currentMaximum": "当前最大值",
} as const;
