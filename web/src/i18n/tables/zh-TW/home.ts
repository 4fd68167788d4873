export default {
  "home.monitoring": "即時監測中",
} as const;
