export default {
  "earthquakeReplay.invalidOrigin": "この地震記録の発生時刻は無効です",
} as const;
