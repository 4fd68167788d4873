export default {
  "interfaceScale.section": "界面与布局",
  "interfaceScale.title": "界面缩放",
  "interfaceScale.current": "当前 {value}%",
  "interfaceScale.preview": "预览文字与间距",
  "interfaceScale.range": "可输入 100 到 200 之间的整数。",
  "interfaceScale.apply": "应用",
  "interfaceScale.applying": "正在应用…",
  "interfaceScale.reset": "恢复 100%",
  "interfaceScale.saved": "界面缩放已保存。",
  "interfaceScale.failed": "界面缩放保存失败。",
  "interfaceScale.desktopOnly": "在网页预览中只改变预览；缩放需在桌面版中应用。",
} as const;
