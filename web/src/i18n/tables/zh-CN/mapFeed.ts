export default {
  "mapFeed.none": "未启用台站数据源",
  "mapFeed.catalogue": "地震目录",
  "mapFeed.connecting": "正在连接",
  "mapFeed.stale": "数据已过期",
  "mapFeed.failed": "连接或更新异常",
} as const;
