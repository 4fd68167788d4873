export default {
  "clock.overview": "今日の概要",
  "clock.addressPrefix": "{greeting}、",
  "clock.addressEnd": "さん",
  "clock.late": "夜も更けました",
  "clock.morning": "おはようございます",
  "clock.noon": "こんにちは",
  "clock.afternoon": "こんにちは",
  "clock.evening": "こんばんは",
  "clock.lunarFallback": "旧暦",
} as const;
