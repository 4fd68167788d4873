export default {
  "replayRecorder.writeSlow": "歷史記錄寫入較慢，部分時段可能缺失",
  "replayRecorder.saveFailed": "歷史記錄儲存失敗，部分時段可能缺失",
  "replayRecorder.memoryOnly": "歷史記錄暫時僅保留在本次執行中",
  "replayRecorder.cannotStore": "無法儲存歷史記錄，暫時僅保留本次執行的資料",
  "replayRecorder.readFailed": "部分歷史記錄讀取失敗",
} as const;
