export default {
  "stationState.online": "已連結",
  "stationState.offline": "未連結",
  "stationState.connecting": "正在檢測",
} as const;
