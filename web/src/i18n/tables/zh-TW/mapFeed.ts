export default {
  "mapFeed.none": "未啟用測站資料來源",
  "mapFeed.catalogue": "地震目錄",
  "mapFeed.connecting": "正在連線",
  "mapFeed.stale": "資料已過期",
  "mapFeed.failed": "連線或更新異常",
  "mapFeed.eewWolfxDown": "EEW · Wolfx 線路中斷；dmdata 已連線，但未涵蓋目前預警",
  "mapFeed.eewAllDown": "EEW · 可用的預警線路均已中斷",
} as const;
