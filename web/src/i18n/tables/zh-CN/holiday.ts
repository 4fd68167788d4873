export default {
  "holiday.spring": "春节",
  "holiday.qixi": "七夕节",
  "holiday.midAutumn": "中秋节",
  "holiday.lantern": "元宵节",
  "holiday.newYear": "元旦",
  "holiday.christmas": "圣诞节",
  "holiday.ranges": "春节（除夕至正月初七）、元宵节（正月十四至十六）、七夕节、中秋节（八月十五至十七）、元旦（12 月 31 日至 1 月 2 日）、圣诞节（12 月 24 日至 26 日）",
  "holiday.effects": "节日特效",
  "holiday.enable": "节日特效",
  "holiday.saveError": "节日特效设置保存失败。",
} as const;
