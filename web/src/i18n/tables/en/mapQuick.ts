// The observation map's quick settings panel.
export default {
  "mapQuick.title": "Map quick settings",
  "mapQuick.open": "Open map quick settings",
  "mapQuick.close": "Collapse map quick settings",
  "mapQuick.metric": "Measure",
  "mapQuick.sources": "Data sources",
  "mapQuick.display": "Display",
  "mapQuick.withoutData": "Show stations without data",
  "mapQuick.icons": "Shaking intensity icons",
  "mapQuick.lowIcons": "Show low shaking intensity icons",
  "mapQuick.faults": "Show fault lines",
  "mapQuick.saveFailed": "The map display preference could not be saved. Please try again later.",
} as const;
