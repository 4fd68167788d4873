// What the observation map's context menu and control group change: the
// user's pause (the shown time freezes, the camera stops, the page's updates
// wait until resume), the default view kept from the current camera, the
// station colour rule, automatic view following, the home camera the reset
// control goes to, and the folded right-hand panels.
import type { Map as MapboxMap } from "mapbox-gl";
import { computed, ref } from "vue";
import { networkNow } from "@/platform/network-clock";
import { setUiPreferences, useUiPreferences } from "@/preferences/ui-preferences";
import type { UiPreferences } from "@/preferences/ui-preferences-record";
import { ContextMenuGesture } from "../context-menu-gesture";
import type { StationColorMode } from "../station-display";
import { homeCamera } from "./camera-record";

interface ObservationMenuOptions {
  map: () => MapboxMap | null;
  // Tells the page's parts to hold or to go on (and redraw) after a pause.
  onPausedChange: (paused: boolean) => void;
}

export function useObservationMenu(options: ObservationMenuOptions) {
  const { preferences } = useUiPreferences();
  const paused = ref(false);
  const frozenAt = ref<number | null>(null);
  const menuAt = ref<{ x: number; y: number } | null>(null);
  const listCollapsed = ref(false);
  // Read when used, so a view saved a moment ago already counts.
  const home = computed(() => homeCamera(preferences.mapDefaultView, preferences.mapProjection));

  const gesture = new ContextMenuGesture();
  const pointer = {
    pointerdown: (event: PointerEvent) => gesture.down(event.button, event.clientX, event.clientY, event.timeStamp),
    pointermove: (event: PointerEvent) => gesture.move(event.clientX, event.clientY),
    pointerup: (event: PointerEvent) => {
      const at = gesture.up(event.button, event.clientX, event.clientY, event.timeStamp);
      if (at) menuAt.value = at;
    },
  };

  function setPaused(next: boolean) {
    if (paused.value === next) return;
    paused.value = next;
    frozenAt.value = next ? networkNow() : null;
    if (next) options.map()?.stop();
    else options.map()?.triggerRepaint();
    options.onPausedChange(next);
  }

  async function saveDefaultView() {
    const map = options.map();
    if (!map) return;
    const { lng, lat } = map.getCenter();
    await setUiPreferences({ mapDefaultView: { longitude: lng, latitude: lat, zoom: map.getZoom(), bearing: map.getBearing(), pitch: map.getPitch() } });
  }

  // A failed save keeps the old value, which the menu shows checked.
  const save = (patch: Partial<UiPreferences>) =>
    void setUiPreferences(patch).catch((reason: unknown) => console.warn("map preference not saved", reason));

  return {
    paused,
    frozenAt,
    menuAt,
    listCollapsed,
    home,
    pointer,
    setPaused,
    saveDefaultView,
    selectColourMode: (mode: StationColorMode) => save({ stationColorMode: mode }),
    toggleFocusFollow: () => save({ mapFocusFollowEnabled: !preferences.mapFocusFollowEnabled }),
  };
}
