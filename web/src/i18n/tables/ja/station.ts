export default {
  "station.connectionFailed": "デバイスに接続できません",
  "station.discoveryFailed": "LAN 内のデバイスを検索できませんでした",
} as const;
