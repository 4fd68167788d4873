export default {
  "settingsPage.runtimeFailed": "実行情報を読み取れません",
  "settingsPage.advanced": "詳細設定",
  "settingsPage.sectionPending": "この設定はこのバージョンではまだ提供されていません。",
} as const;
