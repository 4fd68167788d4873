// A page for the browser tests only (never part of the program's build): the
// intensity modules and the site caches as the map pages load them, a gallery
// of the icons and badges, and a status line where a page would show a failure.

import { createApp, h } from "vue";
import LongPeriodIntensityBadge from "@/components/LongPeriodIntensityBadge.vue";
import * as bridge from "@/platform/bridge";
import * as icons from "@/seismic/intensity-icons";
import * as scales from "@/seismic/intensity-scales";
import * as sites from "@/seismic/site-amplification";

function show(reason: unknown): void {
  document.getElementById("shown")!.textContent = bridge.commandErrorText(reason);
}

const ranges = [
  { value: { from: 1, to: 1 }, mode: "forecast" as const },
  { value: { from: 2, to: "over" as const }, mode: "observed" as const },
  { value: { from: 1, to: 3 }, mode: "forecast" as const },
  { value: { from: 4, to: 4 }, mode: "observed" as const },
];

const row = { display: "flex", flexWrap: "wrap", gap: "8px", margin: "8px" };

const gallery = () =>
  h("main", { class: "gallery" }, [
    h(
      "section",
      { class: "map-icons", style: row },
      icons.intensityMapIcons().map((icon) => h("img", { src: icon.url, width: icon.width, height: icon.height, alt: icon.id })),
    ),
    h(
      "section",
      { class: "card-icons", style: row },
      [
        ...scales.JMA_CLASSES.map((jmaClass) => scales.jmaRecord(jmaClass, false)),
        ...Array.from({ length: 12 }, (_unused, i) => scales.levelRecord(i + 1, "csis", false)),
        null,
      ].map((record) => h("img", { src: icons.intensityIconOf(record), width: 64, height: 64, alt: record?.value ?? "—" })),
    ),
    h("section", { class: "badges", style: { ...row, gap: "16px" } }, [
      ...ranges.map((range) => h(LongPeriodIntensityBadge, { value: range.value, mode: range.mode })),
      ...ranges.map((range) => h(LongPeriodIntensityBadge, { value: range.value, mode: range.mode, compact: true })),
    ]),
  ]);

createApp({ render: gallery }).mount("#app");

Object.assign(window, { __seismic: { bridge, icons, scales, sites, show } });
document.body.dataset.ready = "true";
