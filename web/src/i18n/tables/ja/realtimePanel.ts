export default {
  "realtimePanel.detected": "揺れを検知",
  "realtimePanel.title": "リアルタイム震度",
  "realtimePanel.maximum": "リアルタイム最大震度",
  "realtimePanel.observed": "観測点",
  "realtimePanel.moreRegions": "ほか {count} 地域",
  "realtimePanel.moreStations": "ほか {count} 観測点",
  "realtimePanel.expand": "一覧を開く",
  "realtimePanel.collapse": "一覧を閉じる",
  "realtimePanel.separator": " · ",
  "realtimePanel.eqLevel.title": "揺れスコア",
  "realtimePanel.eqLevel.connecting": "接続中",
  "realtimePanel.eqLevel.unavailable": "データなし",
};
