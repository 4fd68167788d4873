export default {
  "mapContext.pause": "暂停更新",
  "mapContext.resume": "恢复更新",
  "mapContext.restoreLive": "恢复实时",
  "mapContext.saveDefaultView": "将当前视角设为默认",
  "mapContext.saveFailed": "保存失败，请重试",
  "mapContext.focusFollow": "自动视角跟随",
} as const;
