export default {
  "santa.title": "圣诞雪橇",
  "santa.view": "查看雪橇",
  "santa.endView": "结束查看",
  "santa.viewFailed": "圣诞图标查看失败。",
  "santa.setting": "在地图上显示圣诞雪橇",
  "santa.hint": "{start} 至 {end} 期间出现。",
  "santa.saveFailed": "圣诞雪橇设置保存失败。",
} as const;
