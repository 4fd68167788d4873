export default {
  "settingsPage.runtimeFailed": "実行情報を読み取れません",
  "settingsPage.advanced": "詳細設定",
  "settingsPage.sectionPending": "この設定はこのバージョンではまだ提供されていません。",
  "settingsPage.readNotice": "プレビュー版の利用案内とプライバシー規約",
  "settingsPage.disclaimer": "権利表明と免責事項",
} as const;
