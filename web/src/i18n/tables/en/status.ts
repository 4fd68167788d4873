export default {
  "status.pending": "Waiting",
  "status.connecting": "Connecting",
  "status.ready": "Ready",
  "status.stale": "Stale",
  "status.interrupted": "Interrupted",
  "status.requestFailed": "Request failed",
  "status.offline": "Offline",
  "status.unavailable": "Unavailable",
  "status.demo": "Demo",
  "status.planned": "Planned",
  "status.empty": "No data",
} as const;
