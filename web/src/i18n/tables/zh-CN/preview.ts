export default {
  "preview.banner": "正在预览总览示例数据",
  "preview.bannerHint": "示例数据不代表真实情况。",
  "preview.exit": "退出预览",
} as const;
