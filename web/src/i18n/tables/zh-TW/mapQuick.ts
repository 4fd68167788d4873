// The observation map's quick settings panel.
export default {
  "mapQuick.title": "地圖快捷設定",
  "mapQuick.open": "開啟地圖快捷設定",
  "mapQuick.close": "收起地圖快捷設定",
  "mapQuick.metric": "觀測要素",
  "mapQuick.sources": "資料來源",
  "mapQuick.display": "顯示選項",
  "mapQuick.withoutData": "顯示無資料測站",
  "mapQuick.icons": "自動解析震動強度圖示",
  "mapQuick.lowIcons": "顯示自動解析低震動強度圖示",
  "mapQuick.faults": "顯示斷層帶",
  "mapQuick.saveFailed": "地圖顯示偏好儲存失敗，請稍後重試。",
} as const;
