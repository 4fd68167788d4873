export default {
  "home.monitoring": "实时监测中",
} as const;
