export default {
  "mapFeed.none": "No station data source enabled",
  "mapFeed.catalogue": "Earthquake catalogue",
  "mapFeed.connecting": "Connecting",
  "mapFeed.stale": "Data out of date",
  "mapFeed.failed": "Connection or update failed",
  "mapFeed.eewWolfxDown": "EEW · Wolfx line down; dmdata is connected but does not cover the current warning",
  "mapFeed.eewAllDown": "EEW · every warning line is down",
} as const;
