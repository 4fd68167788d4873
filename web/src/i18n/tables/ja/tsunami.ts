// Tsunami grades, as the ocean entry's indicator names them.
export default {
  "tsunami.MajorWarning": "大津波警報",
  "tsunami.Warning": "津波警報",
  "tsunami.Watch": "津波注意報",
  "tsunami.Forecast": "津波予報",
  "tsunami.Unknown": "等級不明",
  "tsunami.settingError": "津波サンドボックスを設定できませんでした。",
} as const;
