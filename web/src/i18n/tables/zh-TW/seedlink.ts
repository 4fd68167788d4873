export default {
  "seedlink.invalidSource": "SeedLink 位址或連接埠無效。",
  "seedlink.xmlRequired": "請先匯入測站 XML，再連結自訂 SeedLink 來源。",
  "seedlink.title": "自訂 SeedLink 來源",
  "seedlink.host": "主機",
  "seedlink.port": "連接埠",
  "seedlink.connect": "連結此來源",
} as const;
