export default {
  "mapContext.pause": "Pause updates",
  "mapContext.resume": "Resume updates",
  "mapContext.restoreLive": "Back to live",
  "mapContext.saveDefaultView": "Make this view the default",
  "mapContext.saveFailed": "Saving failed. Please try again.",
  "mapContext.focusFollow": "Follow events automatically",
} as const;
