export default {
  "settingsPage.runtimeFailed": "無法讀取執行資訊",
  "settingsPage.advanced": "進階",
  "settingsPage.sectionPending": "此部分設定尚未在本版本中提供。",
  "settingsPage.readNotice": "預覽計畫版使用者須知與隱私協議",
  "settingsPage.disclaimer": "權利聲明與免責聲明",
} as const;
