export default {
  "longPeriod.forecast": "預估",
  "longPeriod.observed": "觀測",
  "longPeriod.maximum": "最大長週期",
  "longPeriod.classTitle": "地震動階級",
  "longPeriod.compact": "長週期",
} as const;
