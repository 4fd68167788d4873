export default {
  "home.monitoring": "Monitoring",
} as const;
