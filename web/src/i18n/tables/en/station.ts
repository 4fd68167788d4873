export default {
  "station.connectionFailed": "Could not link to the device",
  "station.discoveryFailed": "Could not search the local network for devices",
} as const;
