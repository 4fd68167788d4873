export default {
  "reactionTest.weak": "震动反应模拟 · 微弱反应",
  "reactionTest.detected": "震动反应模拟 · 中等反应",
  "reactionTest.strong": "震动反应模拟 · 强烈反应",
  "reactionTest.secondsLeft": "剩余 {seconds} 秒",
  "reactionTest.hint": "模拟数据，仅用于试验震动检测提醒，并非真实地震。",
} as const;
