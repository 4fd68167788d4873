export default {
  "wallpaperError.texture": "A wallpaper texture did not load.",
  "wallpaperError.shader": "The wallpaper shader could not be created.",
  "wallpaperError.compile": "The wallpaper shader did not compile.",
} as const;
