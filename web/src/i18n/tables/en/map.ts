export default {
  "map.controls": "Map controls",
  "map.expandList": "Expand list",
  "map.collapseList": "Collapse list",
  "map.zoomIn": "Zoom in",
  "map.zoomOut": "Zoom out",
  "map.resetNorth": "Reset bearing",
  "map.resetView": "Back to default view",
} as const;
