export default {
  "map.controls": "地图控制",
  "map.expandList": "展开列表",
  "map.collapseList": "收起列表",
  "map.zoomIn": "放大",
  "map.zoomOut": "缩小",
  "map.resetNorth": "重置方向",
  "map.resetView": "回到默认视角",
} as const;
