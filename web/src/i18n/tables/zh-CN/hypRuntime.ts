export default {
  "hypRuntime.workerFailed": "HYP 计算线程异常",
  "hypRuntime.unsupportedReplay": "不支持的 HYP 回放适配器。",
} as const;
