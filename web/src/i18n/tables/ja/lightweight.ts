export default {
  "lightweight.title.preview": "プレビュー · 実際の地震ではありません",
  "lightweight.title.cancel": "速報取消",
  "lightweight.title.expire": "速報終了",
  "lightweight.title.final": "最終報",
  "lightweight.title.update": "速報更新",
  "lightweight.sArrivalIn": "S波到達まであと {seconds} 秒",
  "lightweight.sArrived": "S波到達と推定",
  "lightweight.closeFailed": "通知を閉じられませんでした。もう一度お試しください",
  "lightweight.exitFailed": "アプリに戻れませんでした。もう一度お試しください",
} as const;
