export default {
  "interfaceScale.section": "介面與版面",
  "interfaceScale.title": "介面縮放",
  "interfaceScale.current": "目前 {value}%",
  "interfaceScale.preview": "預覽文字與間距",
  "interfaceScale.range": "可輸入 100 到 200 之間的整數。",
  "interfaceScale.apply": "套用",
  "interfaceScale.applying": "正在套用…",
  "interfaceScale.reset": "恢復 100%",
  "interfaceScale.saved": "介面縮放已儲存。",
  "interfaceScale.failed": "介面縮放儲存失敗。",
  "interfaceScale.desktopOnly": "在網頁預覽中只改變預覽；縮放需在桌面版中套用。",
} as const;
