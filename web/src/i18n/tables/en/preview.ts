export default {
  "preview.banner": "Previewing sample overview data",
  "preview.bannerHint": "Sample data does not show real conditions.",
  "preview.exit": "Exit preview",
  "preview.sourceName": "Developer preview",
  "preview.place": "Test area · not a real event",
  "preview.weatherWarning": "Rainstorm yellow warning (test)",
  "preview.oceanWarning": "Tsunami warning (test)",
  "preview.stationName": "Preview station",
} as const;
