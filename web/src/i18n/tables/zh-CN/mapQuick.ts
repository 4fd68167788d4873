// The observation map's quick settings panel.
export default {
  "mapQuick.title": "地图快捷设置",
  "mapQuick.open": "打开地图快捷设置",
  "mapQuick.close": "收起地图快捷设置",
  "mapQuick.metric": "观测要素",
  "mapQuick.sources": "数据源",
  "mapQuick.display": "显示选项",
  "mapQuick.withoutData": "显示无数据台站",
  "mapQuick.icons": "自动解析震动强度图标",
  "mapQuick.lowIcons": "显示自动解析低震动强度图标",
  "mapQuick.faults": "显示断裂带",
  "mapQuick.saveFailed": "地图显示偏好保存失败，请稍后重试。",
} as const;
