export default {
  "hypRuntime.workerFailed": "HYP 計算スレッドの異常",
  "hypRuntime.unsupportedReplay": "対応していない HYP リプレイアダプターです。",
} as const;
