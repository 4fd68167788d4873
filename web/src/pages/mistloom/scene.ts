// The rain lens scene: renderer, stage, hour axis, mist band, the pearl-chain
// curtain, the ripple field on the graphics processor, framing, pointer,
// readouts, sound and the window interface `__quorvelMistloom`.
//
// Contract: `startLens` builds the scene once into the page's markup and
// answers null (after showing the status panel) when no WebGL2 context can be
// made. Data-driven layers are rebuilt only when the rainfall values change;
// the old ones' graphics resources are released at once. The impact layer is
// built with the others but never shown, whatever its switch says; while a
// layer is hidden nothing of it is simulated.
//
// The lens's state is one record (lens-state.ts) built by lens-build.ts; each
// concern's operations live beside it: layers, readouts, framing, pointer,
// frame loop, and the handle the page holds.

import * as THREE from "three";
import { DEFAULT_RAINFALL } from "@/weather/mistloom-series";
import type { LensSettings } from "./lens-settings";
import { lensText } from "./lens-texts";
import { createLens } from "./lens-build";
import { lensHandle, type LensHandle } from "./lens-handle";
import { applyPalette, rebuild } from "./lens-layers";
import { framing, requestFit } from "./lens-framing";
import { render, requestDraw, run } from "./lens-loop";
import { followPointer } from "./lens-pointer";
import { drawReadouts } from "./lens-readouts";
import type { Lens, LensElements } from "./lens-state";

export { FIELD_HEIGHT, FIELD_WIDTH } from "./lens-ripple";
export type { LensElements } from "./lens-state";
export type { LensHandle, MistloomWindowApi } from "./lens-handle";

export function webgl2Available(): boolean {
  try {
    return document.createElement("canvas").getContext("webgl2") !== null;
  } catch {
    return false;
  }
}

// The status panel: a title and a body, or hidden for null.
function showStatus(status: HTMLElement, title: string | null, body = ""): void {
  status.hidden = title === null;
  status.replaceChildren();
  if (title === null) return;
  const heading = document.createElement("strong");
  heading.textContent = title;
  status.append(heading);
  if (body) {
    const text = document.createElement("p");
    text.textContent = body;
    status.append(text);
  }
}

function createRenderer(status: HTMLElement): THREE.WebGLRenderer | null {
  if (webgl2Available()) {
    try {
      return new THREE.WebGLRenderer({ antialias: true, alpha: true, powerPreference: "high-performance" });
    } catch {
      // Shown below like a missing context.
    }
  }
  showStatus(status, lensText("noWebgl"), lensText("noWebglBody"));
  return null;
}

function followWindow(lens: Lens): void {
  addEventListener("resize", () => requestFit(lens));
  addEventListener("orientationchange", () => requestFit(lens));
  visualViewport?.addEventListener("resize", () => requestFit(lens));
  document.addEventListener("visibilitychange", () => run(lens));
  addEventListener("pointerdown", () => lens.sound.gesture(), true);
  addEventListener("keydown", () => lens.sound.gesture(), true);
  addEventListener("pagehide", () => {
    lens.active = false;
    run(lens);
    lens.sound.stop();
  });
  lens.canvas.addEventListener("webglcontextlost", (event) => {
    event.preventDefault();
    showStatus(lens.elements.status, lensText("contextLost"));
  });
  lens.canvas.addEventListener("webglcontextrestored", () => {
    showStatus(lens.elements.status, null);
    rebuild(lens);
    requestDraw(lens);
  });
}

export function startLens(elements: LensElements, settings: LensSettings): LensHandle | null {
  const renderer = createRenderer(elements.status);
  if (!renderer) return null;
  const lens = createLens(elements, settings, renderer);
  followPointer(lens);
  followWindow(lens);
  applyPalette(lens);
  rebuild(lens);
  framing(lens);
  drawReadouts(lens, true);
  render(lens);
  run(lens);
  return lensHandle(lens);
}

export { DEFAULT_RAINFALL };
