export default {
  "stationColors.estimated": "估算",
  "stationColors.rules": "測站資料規則",
  "stationColors.intensity": "計測震度",
  "stationColors.macroseismicIntensity": "計測烈度",
  "stationColors.pga": "PGA（加速度）",
  "stationColors.currentMaximum": "目前最大值",
} as const;
