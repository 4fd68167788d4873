export default {
  "station.connectionFailed": "無法連結到裝置",
  "station.discoveryFailed": "無法完成區域網路裝置搜尋",
} as const;
