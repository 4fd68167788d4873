export default {
  "replayRecorder.writeSlow": "历史记录写入较慢，部分时段可能缺失",
  "replayRecorder.saveFailed": "历史记录保存失败，部分时段可能缺失",
  "replayRecorder.memoryOnly": "历史记录暂时仅保留在本次运行中",
  "replayRecorder.cannotStore": "无法保存历史记录，暂时仅保留本次运行的数据",
  "replayRecorder.readFailed": "部分历史记录读取失败",
} as const;
