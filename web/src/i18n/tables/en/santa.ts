export default {
  "santa.title": "Christmas sleigh",
  "santa.view": "View the sleigh",
  "santa.endView": "End viewing",
  "santa.viewFailed": "Could not show the sleigh.",
  "santa.setting": "Show the Christmas sleigh on the map",
  "santa.hint": "Flies from {start} to {end}.",
  "santa.saveFailed": "The sleigh setting could not be saved.",
} as const;
