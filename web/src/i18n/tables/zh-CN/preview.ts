export default {
  "preview.banner": "正在预览总览示例数据",
  "preview.bannerHint": "示例数据不代表真实情况。",
  "preview.exit": "退出预览",
  "preview.sourceName": "开发者预览",
  "preview.place": "测试区域 · 非真实事件",
  "preview.weatherWarning": "暴雨黄色预警（测试）",
  "preview.oceanWarning": "海啸预警（测试）",
  "preview.stationName": "预览台站",
} as const;
