export default {
  "earthquakeReplay.invalidOrigin": "這筆地震記錄的發震時間無效",
} as const;
