export default {
  "wallpaperError.texture": "桌布紋理載入失敗。",
  "wallpaperError.shader": "無法建立桌布著色器。",
  "wallpaperError.compile": "桌布著色器編譯失敗。",
} as const;
