export default {
  "mapPage.rawCode": "原始代碼",
  "mapPage.kmaEstimated": "PGA 為 MMI 分檔估算，計測震度與 CSIS 烈度均為換算值。",
  "mapPage.palertEstimated": "震度由 PGA 估算",
  "mapPage.delayedStationWaveform": "收到延遲波形，落後 {seconds} 秒",
  "mapPage.upstreamStationWaveform": "上游波形正常，本機接收延遲",
  "mapPage.waveformStatusOnly": "僅有測站狀態",
  "mapPage.webglUnavailable": "目前圖形環境不支援 WebGL 2，已保留圖層狀態列表。",
  "mapPage.styleTimeout": "地圖底圖載入逾時，請檢查網路後重新進入地圖。",
  "mapPage.missingToken": "Mapbox 公共 Token 未設定。",
  "mapPage.secretToken": "地圖用戶端只接受以地圖服務公開前綴開頭的公開存取權杖，不能使用私密權杖。",
} as const;
