export default {
  "reactionTest.weak": "揺れ反応シミュレーション · 弱い反応",
  "reactionTest.detected": "揺れ反応シミュレーション · 中程度の反応",
  "reactionTest.strong": "揺れ反応シミュレーション · 強い反応",
  "reactionTest.secondsLeft": "残り {seconds} 秒",
  "reactionTest.hint": "揺れ検知の通知を試すための模擬データです。実際の地震ではありません。",
} as const;
