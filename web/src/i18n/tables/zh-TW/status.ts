export default {
  "status.pending": "等待中",
  "status.connecting": "連線中",
  "status.ready": "正常",
  "status.stale": "資料過期",
  "status.interrupted": "已中斷",
  "status.requestFailed": "請求失敗",
  "status.offline": "離線",
  "status.unavailable": "無法使用",
  "status.demo": "示範",
  "status.planned": "計畫中",
  "status.empty": "無資料",
} as const;
