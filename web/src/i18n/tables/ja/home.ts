export default {
  "home.monitoring": "監視中",
} as const;
