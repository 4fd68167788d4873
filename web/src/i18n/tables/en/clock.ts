export default {
  "clock.overview": "Today at a glance",
  "clock.addressPrefix": "{greeting}, ",
  "clock.addressEnd": ".",
  "clock.late": "Good night",
  "clock.morning": "Good morning",
  "clock.noon": "Good afternoon",
  "clock.afternoon": "Good afternoon",
  "clock.evening": "Good evening",
  "clock.lunarFallback": "Lunar date",
} as const;
