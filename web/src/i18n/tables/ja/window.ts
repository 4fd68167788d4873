export default {
  "window.minimize": "最小化",
  "window.maximize": "最大化／元に戻す",
  "window.close": "閉じる",
  "window.mock": "模擬データ",
} as const;
