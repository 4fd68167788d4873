export default {
  "wallpaper.none": "未选择壁纸",
  "wallpaper.frameRate": "帧率",
  "wallpaper.fps30": "30 FPS",
  "wallpaper.fps60": "60 FPS",
  "wallpaper.fps120": "120 FPS",
} as const;
