export default {
  "wallpaperError.texture": "壁纸纹理加载失败。",
  "wallpaperError.shader": "无法创建壁纸着色器。",
  "wallpaperError.compile": "壁纸着色器编译失败。",
} as const;
