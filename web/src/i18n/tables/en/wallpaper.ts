export default {
  "wallpaper.none": "No wallpaper",
  "wallpaper.frameRate": "Frame rate",
  "wallpaper.fps30": "30 FPS",
  "wallpaper.fps60": "60 FPS",
  "wallpaper.fps120": "120 FPS",
} as const;
