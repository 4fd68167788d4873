// The marker at the epicentre that shows the P and S waves reaching the
// surface above the hypocentre: two bars ("standard") or a ring ("srev").
import type { SurfaceArrivalProgress } from "../../seismic/eew-intensity-estimate";
import { translateText } from "../../i18n/text-tables";
import "./surface-arrival-marker.css";

export type SurfaceArrivalStyle = "standard" | "srev";

export interface SurfaceMarkerOptions {
  anchor: "center" | "left";
  offset: [number, number];
  pitchAlignment: "viewport";
  rotationAlignment: "viewport";
}

// Places a DOM element on the map (the map library's marker in the pages).
export type SurfaceMarkerFactory = (element: HTMLElement, options: SurfaceMarkerOptions) => {
  setLngLat(position: [number, number]): unknown;
  remove(): unknown;
};

export interface SurfaceMarker {
  update(position: [number, number], progress: SurfaceArrivalProgress, color: string): void;
  remove(): void;
}

export function surfaceMarkerOptions(style: SurfaceArrivalStyle): SurfaceMarkerOptions {
  return style === "srev"
    ? { anchor: "center", offset: [0, 0], pitchAlignment: "viewport", rotationAlignment: "viewport" }
    : { anchor: "left", offset: [24, 0], pitchAlignment: "viewport", rotationAlignment: "viewport" };
}

export function surfaceArrivalLabel(progress: SurfaceArrivalProgress): string {
  const parts: string[] = [];
  for (const phase of ["p", "s"] as const) {
    const entry = progress[phase];
    if (entry.arrivalSeconds === null || entry.arrived) continue;
    parts.push(translateText("eewMap.surfaceArrival", { phase: phase.toUpperCase(), progress: Math.round(entry.progress * 100) }));
  }
  return parts.join(translateText("eewMap.listSeparator"));
}

const SVG = "http://www.w3.org/2000/svg";

export function createSurfaceArrivalMarker(factory: SurfaceMarkerFactory, style: SurfaceArrivalStyle): SurfaceMarker {
  const element = document.createElement("div");
  element.className = `eew-surface-arrival eew-surface-arrival--${style}`;
  element.setAttribute("role", "img");
  const bars: Record<"p" | "s", { row: HTMLElement; fill: HTMLElement }> = {} as never;
  let ring: SVGCircleElement | null = null;
  if (style === "srev") {
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 0 64 64");
    svg.setAttribute("width", "64");
    svg.setAttribute("height", "64");
    const track = document.createElementNS(SVG, "circle");
    ring = document.createElementNS(SVG, "circle");
    for (const circle of [track, ring]) {
      circle.setAttribute("cx", "32");
      circle.setAttribute("cy", "32");
      circle.setAttribute("r", "28");
      circle.setAttribute("fill", "none");
      circle.setAttribute("stroke-width", "3");
      svg.appendChild(circle);
    }
    track.setAttribute("stroke", "rgba(255,255,255,0.18)");
    ring.setAttribute("pathLength", "100");
    ring.setAttribute("transform", "rotate(-90 32 32)");
    ring.setAttribute("stroke-linecap", "round");
    element.appendChild(svg);
  } else {
    for (const phase of ["p", "s"] as const) {
      const row = document.createElement("div");
      row.className = "eew-surface-arrival__row";
      const label = document.createElement("span");
      label.textContent = phase.toUpperCase();
      const bar = document.createElement("span");
      bar.className = "eew-surface-arrival__bar";
      const fill = document.createElement("span");
      fill.className = "eew-surface-arrival__fill";
      bar.appendChild(fill);
      row.append(label, bar);
      element.appendChild(row);
      bars[phase] = { row, fill };
    }
  }
  const marker = factory(element, surfaceMarkerOptions(style));
  return {
    update(position, progress, color) {
      marker.setLngLat(position);
      element.style.setProperty("--eew-surface-color", color);
      element.setAttribute("aria-label", surfaceArrivalLabel(progress));
      if (ring) {
        const value = Math.round(progress.s.progress * 100);
        ring.setAttribute("stroke", color);
        ring.setAttribute("stroke-dasharray", `${value} 100`);
        ring.style.display = value > 0 ? "" : "none";
        return;
      }
      for (const phase of ["p", "s"] as const) {
        const entry = progress[phase];
        bars[phase].row.style.display = entry.arrived || entry.arrivalSeconds === null ? "none" : "";
        bars[phase].fill.style.width = `${Math.round(entry.progress * 100)}%`;
      }
    },
    remove() {
      marker.remove();
    },
  };
}
