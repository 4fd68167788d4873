export default {
  "settingsPage.runtimeFailed": "無法讀取執行資訊",
  "settingsPage.advanced": "進階",
  "settingsPage.sectionPending": "此部分設定尚未在本版本中提供。",
} as const;
