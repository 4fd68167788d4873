export default {
  "stationState.online": "Linked",
  "stationState.offline": "Not linked",
  "stationState.connecting": "Checking",
} as const;
