export default {
  "realtimePanel.detected": "偵測到震動",
  "realtimePanel.title": "即時震動卡片",
  "realtimePanel.maximum": "即時最大震度",
  "realtimePanel.observed": "測站觀測",
  "realtimePanel.moreRegions": "另有 {count} 個地區",
  "realtimePanel.moreStations": "另有 {count} 個測站",
  "realtimePanel.expand": "展開排行",
  "realtimePanel.collapse": "收起排行",
  "realtimePanel.separator": " · ",
  "realtimePanel.eqLevel.title": "震動評分",
  "realtimePanel.eqLevel.connecting": "正在連線",
  "realtimePanel.eqLevel.unavailable": "資料不可用",
};
