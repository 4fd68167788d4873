export default {
  "hypRuntime.workerFailed": "HYP 計算執行緒異常",
  "hypRuntime.unsupportedReplay": "不支援的 HYP 回放適配器。",
} as const;
