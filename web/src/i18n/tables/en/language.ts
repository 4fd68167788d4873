export default {
  "language.title": "Interface language",
  "language.system": "Follow the system",
  "language.zhCN": "简体中文",
  "language.zhTW": "繁體中文",
  "language.en": "English",
  "language.ja": "日本語",
  "language.sga": "Standard Galactic",
  "language.error": "The language setting could not be saved. Please try again later.",
  "language.join": "Join the translation",
} as const;
