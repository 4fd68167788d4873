export default {
  "developer.title": "開發者選項",
} as const;
