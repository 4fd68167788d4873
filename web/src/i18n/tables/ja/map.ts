export default {
  "map.controls": "地図操作",
  "map.expandList": "リストを展開",
  "map.collapseList": "リストを折りたたむ",
  "map.zoomIn": "拡大",
  "map.zoomOut": "縮小",
  "map.resetNorth": "方位をリセット",
  "map.resetView": "既定の視点に戻る",
} as const;
