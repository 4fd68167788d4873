export default {
  "lightweight.title.preview": "Preview · no real earthquake",
  "lightweight.title.cancel": "Warning cancelled",
  "lightweight.title.expire": "Warning ended",
  "lightweight.title.final": "Final report",
  "lightweight.title.update": "Warning updated",
  "lightweight.sArrivalIn": "S wave expected in {seconds} s",
  "lightweight.sArrived": "S wave expected to have arrived",
  "lightweight.closeFailed": "The alert could not be closed; please try again",
  "lightweight.exitFailed": "Could not return to the app; please try again",
} as const;
