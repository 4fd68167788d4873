export default {
  "reactionTest.weak": "震動反應模擬 · 微弱反應",
  "reactionTest.detected": "震動反應模擬 · 中等反應",
  "reactionTest.strong": "震動反應模擬 · 強烈反應",
  "reactionTest.secondsLeft": "剩餘 {seconds} 秒",
  "reactionTest.hint": "模擬資料，僅用於試驗震動偵測提醒，並非真實地震。",
} as const;
