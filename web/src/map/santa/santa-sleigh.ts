// The sleigh on the map: a DOM marker (42 × 25 image, class "santa-sleigh")
// moved once a second while it flies — in the season when the tracker is on
// and the map is live, or at any time in the developer preview, which also
// flies the camera to it.
import { translateText } from "@/i18n/text-tables";
import { inSantaSeason, sleighPosition } from "./santa-route";
import sleighUrl from "./sleigh.svg?url";

export const PREVIEW_ZOOM = 4;
export const PREVIEW_EASE_MS = 700;

interface SleighMarker {
  setLngLat(lngLat: [number, number]): unknown;
  remove(): void;
}

interface SantaSleighOptions {
  createMarker: (element: HTMLElement, lngLat: [number, number]) => SleighMarker;
  easeTo: (camera: { center: [number, number]; zoom: number; duration: number }) => void;
  // The tracker's setting is "seasonal".
  seasonal: () => boolean;
  // A replay or simulation owns the map.
  isolated: () => boolean;
  preview: () => boolean;
  now: () => number;
}

export interface SantaSleigh {
  // Called once a second and when an input changed.
  update(): void;
  dispose(): void;
}

function sleighShown(options: Pick<SantaSleighOptions, "seasonal" | "isolated" | "preview">, nowMs: number): boolean {
  if (options.preview()) return true;
  return options.seasonal() && !options.isolated() && inSantaSeason(nowMs);
}

export function createSantaSleigh(options: SantaSleighOptions): SantaSleigh {
  let marker: SleighMarker | null = null;
  let previewing = false;

  const element = () => {
    const image = document.createElement("img");
    image.className = "santa-sleigh";
    image.src = sleighUrl;
    image.width = 42;
    image.height = 25;
    image.alt = translateText("santa.title");
    image.title = translateText("santa.title");
    return image;
  };

  const hide = () => {
    marker?.remove();
    marker = null;
  };

  return {
    update() {
      const now = options.now();
      if (!sleighShown(options, now)) {
        previewing = false;
        hide();
        return;
      }
      const at = sleighPosition(now);
      if (marker) marker.setLngLat(at);
      else marker = options.createMarker(element(), at);
      const preview = options.preview();
      if (preview && !previewing) options.easeTo({ center: at, zoom: PREVIEW_ZOOM, duration: PREVIEW_EASE_MS });
      previewing = preview;
    },
    dispose: hide,
  };
}
