export default {
  "severity.attention": "关注",
  "severity.blueShort": "蓝",
  "severity.yellowShort": "黄",
  "severity.orangeShort": "橙",
  "severity.redShort": "红",
  "severity.info": "信息",
  "severity.blue": "蓝色预警",
  "severity.yellow": "黄色预警",
  "severity.orange": "橙色预警",
  "severity.red": "红色预警",
} as const;
