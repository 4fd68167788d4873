export default {
  "stationState.online": "接続済み",
  "stationState.offline": "未接続",
  "stationState.connecting": "確認中",
} as const;
