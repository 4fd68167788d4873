export default {
  "window.minimize": "最小化",
  "window.maximize": "最大化或還原",
  "window.close": "關閉",
  "window.mock": "模擬資料",
} as const;
