export default {
  "status.pending": "等待中",
  "status.connecting": "连接中",
  "status.ready": "正常",
  "status.stale": "数据过期",
  "status.interrupted": "已中断",
  "status.requestFailed": "请求失败",
  "status.offline": "离线",
  "status.unavailable": "不可用",
  "status.demo": "演示",
  "status.planned": "计划中",
  "status.empty": "无数据",
} as const;
