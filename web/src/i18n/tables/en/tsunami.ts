// Tsunami grades, as the ocean entry's indicator names them.
export default {
  "tsunami.MajorWarning": "Major tsunami warning",
  "tsunami.Warning": "Tsunami warning",
  "tsunami.Watch": "Tsunami advisory",
  "tsunami.Forecast": "Tsunami forecast",
  "tsunami.Unknown": "Grade unknown",
  "tsunami.settingError": "Could not set the tsunami sandbox.",
} as const;
