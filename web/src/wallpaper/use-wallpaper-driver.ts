// The main window's shell drives the wallpaper: while the colour mode is
// "custom" it loads the chosen source and tracks the desktop for the source
// "desktop"; any other mode, and leaving the shell, release it. A wallpaper
// imported in the settings window is loaded again here.

import { onBeforeUnmount, watch } from "vue";
import { useUiPreferences } from "@/preferences/ui-preferences";
import { answerWallpaperChanged, loadWallpaper, releaseWallpaper, trackDesktopWallpaper } from "./wallpaper";

export function useWallpaperDriver(): void {
  const { preferences } = useUiPreferences();
  const stopAnswering = answerWallpaperChanged(() => preferences.customWallpaperSource);
  const stopWatching = watch(
    () => [preferences.colorMode, preferences.customWallpaperSource] as const,
    ([mode, source]) => {
      if (mode !== "custom") {
        releaseWallpaper();
        return;
      }
      trackDesktopWallpaper(false);
      loadWallpaper(source).catch((reason: unknown) => console.warn("Wallpaper not loaded", reason));
      if (source === "desktop") trackDesktopWallpaper(true);
    },
    { immediate: true },
  );
  onBeforeUnmount(() => {
    stopWatching();
    stopAnswering();
    releaseWallpaper();
  });
}
