export default {
  "status.pending": "待機中",
  "status.connecting": "接続中",
  "status.ready": "正常",
  "status.stale": "データが古い",
  "status.interrupted": "中断",
  "status.requestFailed": "リクエスト失敗",
  "status.offline": "オフライン",
  "status.unavailable": "利用不可",
  "status.demo": "デモ",
  "status.planned": "予定",
  "status.empty": "データなし",
} as const;
