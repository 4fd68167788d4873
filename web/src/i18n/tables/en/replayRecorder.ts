export default {
  "replayRecorder.writeSlow": "History is being written slowly; some periods may be missing",
  "replayRecorder.saveFailed": "History could not be saved; some periods may be missing",
  "replayRecorder.memoryOnly": "History is kept only for this run for now",
  "replayRecorder.cannotStore": "History cannot be saved; only this run's data is kept for now",
  "replayRecorder.readFailed": "Part of the history could not be read",
} as const;
