export default {
  "stationColors.estimated": "Estimated",
  "stationColors.rules": "Station data rule",
  "stationColors.intensity": "Instrumental intensity (JMA)",
  "stationColors.macroseismicIntensity": "Instrumental intensity (CSIS)",
  "stationColors.pga": "PGA (acceleration)",
  "stationColors.currentMaximum": "Current maximum",
} as const;
