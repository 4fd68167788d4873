// The observation map's quick settings panel.
export default {
  "mapQuick.title": "地図のクイック設定",
  "mapQuick.open": "地図のクイック設定を開く",
  "mapQuick.close": "地図のクイック設定を閉じる",
  "mapQuick.metric": "観測要素",
  "mapQuick.sources": "データソース",
  "mapQuick.display": "表示オプション",
  "mapQuick.withoutData": "データのない観測点を表示",
  "mapQuick.icons": "揺れの強さアイコンを自動表示",
  "mapQuick.lowIcons": "弱い揺れのアイコンも表示",
  "mapQuick.faults": "断層帯を表示",
  "mapQuick.saveFailed": "地図の表示設定を保存できませんでした。しばらくしてから再試行してください。",
} as const;
