export default {
  "severity.attention": "注意",
  "severity.blueShort": "青",
  "severity.yellowShort": "黄",
  "severity.orangeShort": "橙",
  "severity.redShort": "赤",
  "severity.info": "情報",
  "severity.blue": "青色警報",
  "severity.yellow": "黄色警報",
  "severity.orange": "橙色警報",
  "severity.red": "赤色警報",
} as const;
