export default {
  "stationState.online": "已链接",
  "stationState.offline": "未链接",
  "stationState.connecting": "正在检测",
} as const;
