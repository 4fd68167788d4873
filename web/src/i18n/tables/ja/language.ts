export default {
  "language.title": "表示言語",
  "language.system": "システムに従う",
  "language.zhCN": "简体中文",
  "language.zhTW": "繁體中文",
  "language.en": "English",
  "language.ja": "日本語",
  "language.sga": "標準銀河語 · Standard Galactic",
  "language.error": "言語設定を保存できませんでした。しばらくしてから再試行してください。",
  "language.join": "翻訳に参加",
} as const;
