export default {
  "severity.attention": "關注",
  "severity.blueShort": "藍",
  "severity.yellowShort": "黃",
  "severity.orangeShort": "橙",
  "severity.redShort": "紅",
  "severity.info": "資訊",
  "severity.blue": "藍色預警",
  "severity.yellow": "黃色預警",
  "severity.orange": "橙色預警",
  "severity.red": "紅色預警",
} as const;
