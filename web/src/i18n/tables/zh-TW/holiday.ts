export default {
  "holiday.spring": "春節",
  "holiday.qixi": "七夕節",
  "holiday.midAutumn": "中秋節",
  "holiday.lantern": "元宵節",
  "holiday.newYear": "元旦",
  "holiday.christmas": "聖誕節",
  "holiday.ranges": "春節（除夕至正月初七）、元宵節（正月十四至十六）、七夕節、中秋節（八月十五至十七）、元旦（12 月 31 日至 1 月 2 日）、聖誕節（12 月 24 日至 26 日）",
  "holiday.effects": "節日特效",
  "holiday.enable": "節日特效",
  "holiday.saveError": "節日特效設定儲存失敗。",
} as const;
