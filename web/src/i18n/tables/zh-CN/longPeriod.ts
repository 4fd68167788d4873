export default {
  "longPeriod.forecast": "预估",
  "longPeriod.observed": "观测",
  "longPeriod.maximum": "最大长周期",
  "longPeriod.classTitle": "地震动阶级",
  "longPeriod.compact": "长周期",
} as const;
