export default {
  "mapContext.pause": "更新を一時停止",
  "mapContext.resume": "更新を再開",
  "mapContext.restoreLive": "リアルタイムに戻る",
  "mapContext.saveDefaultView": "現在の視点を既定にする",
  "mapContext.saveFailed": "保存に失敗しました。もう一度お試しください",
  "mapContext.focusFollow": "視点の自動追従",
} as const;
