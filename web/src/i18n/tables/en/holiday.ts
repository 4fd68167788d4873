export default {
  "holiday.spring": "Spring Festival",
  "holiday.qixi": "Qixi Festival",
  "holiday.midAutumn": "Mid-Autumn Festival",
  "holiday.lantern": "Lantern Festival",
  "holiday.newYear": "New Year's Day",
  "holiday.christmas": "Christmas",
  "holiday.ranges": "Spring Festival (New Year's Eve to the 7th day), Lantern Festival (14th to 16th day of the 1st month), Qixi, Mid-Autumn (15th to 17th day of the 8th month), New Year (31 Dec to 2 Jan), Christmas (24 to 26 Dec)",
  "holiday.effects": "Holiday effects",
  "holiday.enable": "Holiday effects",
  "holiday.saveError": "The holiday setting could not be saved.",
} as const;
