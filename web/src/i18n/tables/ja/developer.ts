export default {
  "developer.title": "開発者オプション",
} as const;
