export default {
  "holiday.spring": "春節",
  "holiday.qixi": "七夕",
  "holiday.midAutumn": "中秋節",
  "holiday.lantern": "元宵節",
  "holiday.newYear": "元日",
  "holiday.christmas": "クリスマス",
  "holiday.ranges": "春節（大晦日から正月七日）、元宵節（正月十四日から十六日）、七夕、中秋節（八月十五日から十七日）、元日（12 月 31 日から 1 月 2 日）、クリスマス（12 月 24 日から 26 日）",
  "holiday.effects": "祝日の演出",
  "holiday.enable": "祝日の演出",
  "holiday.saveError": "祝日の演出の設定を保存できませんでした。",
} as const;
