export default {
  "coordinatePicker.title": "地图选点",
  "coordinatePicker.hintSave": "点击地图或拖动标记选择位置，确认后保存经纬度。",
  "coordinatePicker.hintFill": "点击地图或拖动标记选择位置，确认后回填经纬度，再点击“保存位置”。",
  "coordinatePicker.loading": "正在加载地图…",
  "coordinatePicker.failed": "地图暂时无法加载，请关闭后重试，或手动填写经纬度。",
  "coordinatePicker.selection": "经度 {longitude} · 纬度 {latitude}",
  "coordinatePicker.none": "请在地图上选择位置。",
  "coordinatePicker.confirm": "使用此位置",
  "coordinatePicker.close": "关闭地图选点",
} as const;
