export default {
  "wallpaper.none": "未選擇桌布",
  "wallpaper.frameRate": "影格率",
  "wallpaper.fps30": "30 FPS",
  "wallpaper.fps60": "60 FPS",
  "wallpaper.fps120": "120 FPS",
} as const;
