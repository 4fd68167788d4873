export default {
  "language.title": "界面语言",
  "language.system": "跟随系统",
  "language.zhCN": "简体中文",
  "language.zhTW": "繁體中文",
  "language.en": "English",
  "language.ja": "日本語",
  "language.sga": "标准银河语 · Standard Galactic",
  "language.error": "语言设置保存失败，请稍后重试。",
  "language.join": "参与翻译",
} as const;
