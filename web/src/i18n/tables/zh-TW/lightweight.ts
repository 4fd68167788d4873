export default {
  "lightweight.title.preview": "預覽 · 無實際地震",
  "lightweight.title.cancel": "預警取消",
  "lightweight.title.expire": "預警結束",
  "lightweight.title.final": "最終報",
  "lightweight.title.update": "預警更新",
  "lightweight.sArrivalIn": "S 波預計 {seconds} 秒後抵達",
  "lightweight.sArrived": "S 波預計已抵達",
  "lightweight.closeFailed": "提醒無法關閉，請重試",
  "lightweight.exitFailed": "返回應用失敗，請重試",
} as const;
