export default {
  "seedlink.invalidSource": "The SeedLink host or port is not valid.",
  "seedlink.xmlRequired": "Import the station XML before linking a custom SeedLink source.",
  "seedlink.title": "Custom SeedLink source",
  "seedlink.host": "Host",
  "seedlink.port": "Port",
  "seedlink.connect": "Link this source",
} as const;
