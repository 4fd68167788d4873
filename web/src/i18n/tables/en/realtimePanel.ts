export default {
  "realtimePanel.detected": "Shaking detected",
  "realtimePanel.title": "Live shaking",
  "realtimePanel.maximum": "Live maximum intensity",
  "realtimePanel.observed": "station observation",
  "realtimePanel.moreRegions": "{count} more regions",
  "realtimePanel.moreStations": "{count} more stations",
  "realtimePanel.expand": "Show ranking",
  "realtimePanel.collapse": "Hide ranking",
  "realtimePanel.separator": " · ",
  "realtimePanel.eqLevel.title": "Shaking score",
  "realtimePanel.eqLevel.connecting": "Connecting",
  "realtimePanel.eqLevel.unavailable": "No data",
};
