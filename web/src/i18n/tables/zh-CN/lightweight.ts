export default {
  "lightweight.title.preview": "预览 · 无实际地震",
  "lightweight.title.cancel": "预警取消",
  "lightweight.title.expire": "预警结束",
  "lightweight.title.final": "最终报",
  "lightweight.title.update": "预警更新",
  "lightweight.sArrivalIn": "S 波预计 {seconds} 秒后抵达",
  "lightweight.sArrived": "S 波预计已抵达",
  "lightweight.closeFailed": "提醒无法关闭，请重试",
  "lightweight.exitFailed": "返回应用失败，请重试",
} as const;
