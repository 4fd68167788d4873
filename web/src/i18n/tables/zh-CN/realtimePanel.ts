export default {
  "realtimePanel.detected": "检测到震动",
  "realtimePanel.title": "实时震动卡片",
  "realtimePanel.maximum": "实时最大震度",
  "realtimePanel.observed": "台站观测",
  "realtimePanel.moreRegions": "另有 {count} 个地区",
  "realtimePanel.moreStations": "另有 {count} 个台站",
  "realtimePanel.expand": "展开排行",
  "realtimePanel.collapse": "收起排行",
  "realtimePanel.separator": " · ",
  "realtimePanel.eqLevel.title": "震动评分",
  "realtimePanel.eqLevel.connecting": "正在连接",
  "realtimePanel.eqLevel.unavailable": "数据不可用",
};
