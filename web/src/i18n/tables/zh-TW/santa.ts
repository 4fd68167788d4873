export default {
  "santa.title": "聖誕雪橇",
  "santa.view": "查看雪橇",
  "santa.endView": "結束查看",
  "santa.viewFailed": "聖誕圖示查看失敗。",
  "santa.setting": "在地圖上顯示聖誕雪橇",
  "santa.hint": "{start} 至 {end} 期間出現。",
  "santa.saveFailed": "聖誕雪橇設定儲存失敗。",
} as const;
