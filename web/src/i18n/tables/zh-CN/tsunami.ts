// Tsunami grades, as the ocean entry's indicator names them.
export default {
  "tsunami.MajorWarning": "大海啸警报",
  "tsunami.Warning": "海啸警报",
  "tsunami.Watch": "海啸注意报",
  "tsunami.Forecast": "海啸预报",
  "tsunami.Unknown": "等级未明",
  "tsunami.settingError": "海啸沙盒设置失败。",
} as const;
