// Which formats a replay package may name per kind, which of them this build
// plays, and the texts about the others. Kept apart from the decoders so the
// library panel can tell playable packages without loading them.

import type { QwrKind, QwrManifest } from "./qwr-package";

// The formats each kind can carry in a package.
export const QWR_FORMATS: Readonly<Record<Exclude<QwrKind, "timeline">, readonly string[]>> = {
  eew: ["quorvel-warning/1", "wolfx-eew/1", "nied-eew/1", "kumamoto-reports/1"],
  stations: [
    "quorvel-stations/1",
    "geojson/1",
    "nied/1",
    "kma/1",
    "wolfx-seis/1",
    "trem/1",
    "palert/1",
    "snet/1",
    "mseed/2",
    "mseed/3",
    "kumamoto-nied-images/1",
    "ogasawara-pga/1",
    "wenchuan-reviewed/2",
  ],
  earthquakes: ["quorvel-catalogue/1", "cenc/1", "jma/1", "wenchuan-catalogue/2"],
};

// Formats read as a whole stream or scene rather than item by item.
export const MINISEED_FORMATS = ["mseed/2", "mseed/3"];
export const SCENE_FORMATS = ["ogasawara-pga/1", "wenchuan-reviewed/2"];
const DECODED_FORMATS = new Set([...QWR_FORMATS.eew, ...QWR_FORMATS.stations, ...QWR_FORMATS.earthquakes]);

export const qwrUnsupportedListText = (formats: readonly string[]) => `暂不支持播放：${formats.join("、")}。原文件已保留。`;
export const qwrUnsupportedPlayText = (formats: readonly string[]) => `尚不支持播放这些格式：${formats.join("、")}。原文件已保留。`;

// Formats a package uses that this build cannot play, in first-use order.
export function unsupportedQwrFormats(pkg: { readonly manifest: QwrManifest }): string[] {
  const missing: string[] = [];
  for (const kind of ["eew", "stations", "earthquakes"] as const) {
    for (const resource of pkg.manifest.contents?.[kind] ?? []) {
      if (!DECODED_FORMATS.has(resource.format) && !missing.includes(resource.format)) missing.push(resource.format);
    }
  }
  return missing;
}

