export default {
  "earthquakeReplay.invalidOrigin": "This earthquake record's origin time is invalid",
} as const;
