export default {
  "hypRuntime.workerFailed": "HYP computation thread failed",
  "hypRuntime.unsupportedReplay": "Unsupported HYP replay adapter.",
} as const;
