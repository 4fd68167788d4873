export default {
  "mapFeed.none": "未启用台站数据源",
  "mapFeed.catalogue": "地震目录",
  "mapFeed.connecting": "正在连接",
  "mapFeed.stale": "数据已过期",
  "mapFeed.failed": "连接或更新异常",
  "mapFeed.eewWolfxDown": "EEW · Wolfx 线路中断；dmdata 已连接，但未覆盖当前预警",
  "mapFeed.eewAllDown": "EEW · 可用的预警线路均已断开",
} as const;
