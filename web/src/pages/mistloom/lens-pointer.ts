// The pointer: hovering reads an hour off the chart, a click selects it and
// drops a ripple, a double click resets the view, dragging hides the axes.

import * as THREE from "three";
import { hourX, PLOT_WIDTH, WATER_Y, AXIS_TOP } from "./rain-chains";
import { dropRipple } from "./lens-ripple";
import { framing } from "./lens-framing";
import { drawReadouts } from "./lens-readouts";
import { INITIAL_SELECTION, tuned, type Lens } from "./lens-state";

function pointerHour(lens: Lens, event: PointerEvent | MouseEvent): { hour: number; inside: boolean; point: THREE.Vector3 } | null {
  const rect = lens.canvas.getBoundingClientRect();
  const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
  lens.raycaster.setFromCamera(ndc, lens.camera);
  const point = new THREE.Vector3();
  if (!lens.raycaster.ray.intersectPlane(lens.chartPlane, point)) return null;
  const hour = Math.min(24, Math.max(0, (point.x / PLOT_WIDTH + 0.5) * 24));
  const inside = point.x >= hourX(0) && point.x <= hourX(24) && point.y >= WATER_Y - 0.2 && point.y <= AXIS_TOP;
  return { hour, inside, point };
}

function setDragging(lens: Lens, value: boolean): void {
  lens.dragging = value;
  if (lens.axes) lens.axes.visible = lens.settings.features.showAxes && !lens.dragging;
}

function endHover(lens: Lens): void {
  lens.hovering = false;
  lens.press = null;
  setDragging(lens, false);
  drawReadouts(lens, false);
}

function hover(lens: Lens, event: PointerEvent): void {
  const hit = pointerHour(lens, event);
  lens.hovering = hit !== null && hit.inside && !lens.dragging;
  if (hit) {
    lens.hoverHour = hit.hour;
    lens.hoverPoint.copy(hit.point);
  }
  drawReadouts(lens, false);
}

// A press released where it started selects the hour under it.
function release(lens: Lens, event: PointerEvent): void {
  const { press } = lens;
  if (press && Math.hypot(event.clientX - press.x, event.clientY - press.y) < 5) {
    const hit = pointerHour(lens, event);
    if (hit) {
      lens.selected = Math.round(hit.hour);
      lens.burst = 1.55;
      dropRipple(lens.ripple, hit.point.x, 0.9, tuned(lens, "ripple.dropClick") * (0.6 + 0.82), 6);
      drawReadouts(lens, true);
    }
  }
  lens.press = null;
}

export function resetView(lens: Lens): void {
  lens.selected = INITIAL_SELECTION;
  lens.burst = 0.7;
  framing(lens);
  drawReadouts(lens, true);
}

export function followPointer(lens: Lens): void {
  const { canvas, controls } = lens;
  controls.addEventListener("start", () => setDragging(lens, true));
  controls.addEventListener("end", () => setDragging(lens, false));
  canvas.addEventListener("pointermove", (event) => hover(lens, event));
  canvas.addEventListener("pointerdown", (event) => {
    lens.press = { x: event.clientX, y: event.clientY };
  });
  canvas.addEventListener("pointerup", (event) => release(lens, event));
  canvas.addEventListener("dblclick", () => resetView(lens));
  canvas.addEventListener("pointerleave", () => endHover(lens));
  canvas.addEventListener("pointercancel", () => endHover(lens));
  addEventListener("blur", () => endHover(lens));
}
