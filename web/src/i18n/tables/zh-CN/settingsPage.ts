export default {
  "settingsPage.runtimeFailed": "无法读取运行信息",
  "settingsPage.advanced": "高级",
  "settingsPage.sectionPending": "此部分设置尚未在本版本中提供。",
  "settingsPage.readNotice": "预览计划版用户须知与隐私协议",
  "settingsPage.disclaimer": "权利声明与免责声明",
} as const;
