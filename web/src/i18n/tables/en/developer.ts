export default {
  "developer.title": "Developer options",
} as const;
