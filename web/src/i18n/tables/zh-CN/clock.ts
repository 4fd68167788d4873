export default {
  "clock.overview": "今日概览",
  "clock.addressPrefix": "{greeting}，",
  "clock.addressEnd": "。",
  "clock.late": "夜深了",
  "clock.morning": "上午好",
  "clock.noon": "中午好",
  "clock.afternoon": "下午好",
  "clock.evening": "晚上好",
  "clock.lunarFallback": "农历日期",
} as const;
