export default {
  "language.title": "介面語言",
  "language.system": "跟隨系統",
  "language.zhCN": "简体中文",
  "language.zhTW": "繁體中文",
  "language.en": "English",
  "language.ja": "日本語",
  "language.sga": "標準銀河語 · Standard Galactic",
  "language.error": "語言設定儲存失敗，請稍後重試。",
  "language.join": "參與翻譯",
} as const;
