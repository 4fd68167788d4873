export default {
  "longPeriod.forecast": "Forecast",
  "longPeriod.observed": "Observed",
  "longPeriod.maximum": "maximum long-period",
  "longPeriod.classTitle": "ground-motion class",
  "longPeriod.compact": "Long-period",
} as const;
