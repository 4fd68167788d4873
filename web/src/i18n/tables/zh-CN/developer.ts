export default {
  "developer.title": "开发者选项",
} as const;
