export default {
  "map.controls": "地圖控制",
  "map.expandList": "展開列表",
  "map.collapseList": "收起列表",
  "map.zoomIn": "放大",
  "map.zoomOut": "縮小",
  "map.resetNorth": "重置方向",
  "map.resetView": "回到預設視角",
} as const;
