// Tsunami grades, as the ocean entry's indicator names them.
export default {
  "tsunami.MajorWarning": "大海嘯警報",
  "tsunami.Warning": "海嘯警報",
  "tsunami.Watch": "海嘯注意報",
  "tsunami.Forecast": "海嘯預報",
  "tsunami.Unknown": "等級未明",
  "tsunami.settingError": "海嘯沙盒設定失敗。",
} as const;
