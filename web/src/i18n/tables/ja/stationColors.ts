export default {
  "stationColors.estimated": "推定",
  "stationColors.rules": "観測点データの規則",
  "stationColors.intensity": "計測震度",
  "stationColors.macroseismicIntensity": "計測烈度",
  "stationColors.pga": "PGA（加速度）",
  "stationColors.currentMaximum": "現在の最大値",
} as const;
