export default {
  "replayRecorder.writeSlow": "履歴の書き込みが遅れています。一部の時間帯が欠けている可能性があります",
  "replayRecorder.saveFailed": "履歴を保存できませんでした。一部の時間帯が欠けている可能性があります",
  "replayRecorder.memoryOnly": "履歴は現在、今回の起動中のみ保持されます",
  "replayRecorder.cannotStore": "履歴を保存できません。今回の起動中のデータのみ保持しています",
  "replayRecorder.readFailed": "一部の履歴を読み込めませんでした",
} as const;
