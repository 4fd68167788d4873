export default {
  "wallpaper.none": "壁紙なし",
  "wallpaper.frameRate": "フレームレート",
  "wallpaper.fps30": "30 FPS",
  "wallpaper.fps60": "60 FPS",
  "wallpaper.fps120": "120 FPS",
} as const;
