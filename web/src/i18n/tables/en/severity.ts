export default {
  "severity.attention": "Notice",
  "severity.blueShort": "Blue",
  "severity.yellowShort": "Yellow",
  "severity.orangeShort": "Orange",
  "severity.redShort": "Red",
  "severity.info": "Info",
  "severity.blue": "Blue warning",
  "severity.yellow": "Yellow warning",
  "severity.orange": "Orange warning",
  "severity.red": "Red warning",
} as const;
