export default {
  "mapContext.pause": "暫停更新",
  "mapContext.resume": "恢復更新",
  "mapContext.restoreLive": "恢復即時",
  "mapContext.saveDefaultView": "將目前視角設為預設",
  "mapContext.saveFailed": "儲存失敗，請重試",
  "mapContext.focusFollow": "自動視角跟隨",
} as const;
