export default {
  "mapFeed.none": "未啟用測站資料來源",
  "mapFeed.catalogue": "地震目錄",
  "mapFeed.connecting": "正在連線",
  "mapFeed.stale": "資料已過期",
  "mapFeed.failed": "連線或更新異常",
} as const;
