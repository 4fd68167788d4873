export default {
  "settingsPage.runtimeFailed": "无法读取运行信息",
  "settingsPage.advanced": "高级",
  "settingsPage.sectionPending": "此部分设置尚未在本版本中提供。",
} as const;
