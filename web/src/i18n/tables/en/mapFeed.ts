export default {
  "mapFeed.none": "No station data source enabled",
  "mapFeed.catalogue": "Earthquake catalogue",
  "mapFeed.connecting": "Connecting",
  "mapFeed.stale": "Data out of date",
  "mapFeed.failed": "Connection or update failed",
} as const;
