export default {
  "status.pending": "待機中",
  "status.connecting": "接続中",
  "status.ready": "正常",
  "status.stale": "データが古い",
  "status.interrupted": "中断",
  "status.requestFailed": "リクエスト失敗",
  "status.offline": "オフライン",
} as const;
