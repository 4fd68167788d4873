export default {
  "longPeriod.forecast": "予想",
  "longPeriod.observed": "観測",
  "longPeriod.maximum": "最大長周期",
  "longPeriod.classTitle": "地震動階級",
  "longPeriod.compact": "長周期",
} as const;
