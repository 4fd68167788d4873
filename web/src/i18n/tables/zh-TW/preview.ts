export default {
  "preview.banner": "正在預覽總覽範例資料",
  "preview.bannerHint": "範例資料不代表真實情況。",
  "preview.exit": "退出預覽",
  "preview.sourceName": "開發者預覽",
  "preview.place": "測試區域 · 非真實事件",
  "preview.weatherWarning": "暴雨黃色預警（測試）",
  "preview.oceanWarning": "海嘯預警（測試）",
  "preview.stationName": "預覽測站",
} as const;
