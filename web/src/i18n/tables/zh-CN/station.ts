export default {
  "station.connectionFailed": "无法链接到设备",
  "station.discoveryFailed": "无法完成局域网设备查找",
} as const;
