// The developer rainfall editor: a line chart of the 25 values whose points
// are vertical sliders, and a grid of exact inputs. Edits live only in the
// page; nothing is stored.

import { DEFAULT_RAINFALL, nice, SERIES_LENGTH } from "@/weather/mistloom-series";
import { hourLabel, roundEditorValue } from "./lens-format";
import { lensText } from "./lens-texts";
import { createTimer } from "@/platform/timers";

interface EditorLens {
  applyRainfall(values: unknown): void;
  rainfall(): number[];
}

const SVG = "http://www.w3.org/2000/svg";
const CHART_W = 720;
const CHART_H = 280;
const LEFT = 42;
const RIGHT = 702;
const TOP = 24;
const BOTTOM = 258;
const PREVIEW_MS = 90;

const editorScale = (values: readonly number[]) => Math.max(20, nice(Math.max(0, ...values) * 1.25));

const svg = <K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string | number>) => {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
};

export function openRainfallEditor(panel: HTMLElement, lens: EditorLens, onClose: () => void): () => void {
  let values = lens.rainfall();
  let scale = editorScale(values);
  let pending = false;
  let lastPreview = 0;
  const previewTimer = createTimer();

  panel.replaceChildren();
  panel.hidden = false;
  panel.setAttribute("aria-label", lensText("editorTitle"));
  const header = document.createElement("header");
  const title = document.createElement("h2");
  title.textContent = lensText("editorTitle");
  const closeButton = document.createElement("button");
  closeButton.type = "button";
  closeButton.textContent = lensText("close");
  header.append(title, closeButton);
  const chart = svg("svg", { viewBox: `0 0 ${CHART_W} ${CHART_H}`, class: "editor-chart" });
  const status = document.createElement("p");
  status.className = "editor-status";
  status.setAttribute("role", "status");
  const details = document.createElement("details");
  const summary = document.createElement("summary");
  summary.textContent = lensText("exactInput");
  const grid = document.createElement("div");
  grid.className = "exact-grid";
  const inputs: HTMLInputElement[] = [];
  const errors: HTMLElement[] = [];
  for (let hour = 0; hour < SERIES_LENGTH; hour += 1) {
    const label = document.createElement("label");
    const name = document.createElement("span");
    name.textContent = hourLabel(hour);
    const input = document.createElement("input");
    input.type = "number";
    input.min = "0";
    input.step = "0.1";
    input.value = String(values[hour]);
    const error = document.createElement("small");
    error.className = "field-error";
    label.append(name, input, error);
    grid.append(label);
    inputs.push(input);
    errors.push(error);
    input.addEventListener("input", () => {
      const value = Number(input.value);
      if (input.value.trim() === "" || !Number.isFinite(value) || value < 0) return;
      setValue(hour, value);
      preview();
    });
    input.addEventListener("change", () => {
      const value = Number(input.value);
      if (input.value.trim() === "" || !Number.isFinite(value) || value < 0) return;
      setValue(hour, value);
      if (apply()) status.textContent = lensText("savedField", { time: hourLabel(hour) });
    });
  }
  details.append(summary, grid);
  const actions = document.createElement("div");
  actions.className = "editor-actions";
  const applyExact = document.createElement("button");
  applyExact.type = "button";
  applyExact.textContent = lensText("applyExact");
  const restore = document.createElement("button");
  restore.type = "button";
  restore.textContent = lensText("restoreDefault");
  actions.append(applyExact, restore);
  panel.append(header, chart, status, details, actions);

  function setValue(hour: number, value: number): void {
    values[hour] = roundEditorValue(value);
    if (value > scale) scale = nice(value * 1.2);
    draw();
  }

  function apply(): boolean {
    previewTimer.cancel();
    pending = false;
    try {
      lens.applyRainfall([...values]);
      return true;
    } catch (error) {
      status.textContent = error instanceof Error && error.message ? error.message : lensText("applyFailed");
      return false;
    }
  }

  function preview(): void {
    pending = true;
    const wait = PREVIEW_MS - (performance.now() - lastPreview);
    previewTimer.cancel();
    const run = () => {
      lastPreview = performance.now();
      apply();
    };
    if (wait <= 0) run();
    else previewTimer.start(wait, run);
  }

  const x = (hour: number) => LEFT + ((RIGHT - LEFT) * hour) / (SERIES_LENGTH - 1);
  const y = (value: number) => BOTTOM - ((BOTTOM - TOP) * Math.min(value, scale)) / scale;

  let dragging: number | null = null;
  const valueAt = (clientY: number) => {
    const rect = chart.getBoundingClientRect();
    const chartY = ((clientY - rect.top) / Math.max(1, rect.height)) * CHART_H;
    return roundEditorValue(Math.min(scale, Math.max(0, ((BOTTOM - chartY) / (BOTTOM - TOP)) * scale)));
  };

  function draw(): void {
    chart.replaceChildren();
    for (const value of [0, scale / 2, scale]) {
      chart.append(svg("line", { x1: LEFT, x2: RIGHT, y1: y(value), y2: y(value), class: "grid" }));
      const label = svg("text", { x: LEFT - 6, y: y(value) + 4, "text-anchor": "end", class: "tick" });
      label.textContent = String(Number(value.toPrecision(12)));
      chart.append(label);
    }
    for (const hour of [0, 6, 12, 18, 24]) {
      chart.append(svg("line", { x1: x(hour), x2: x(hour), y1: TOP, y2: BOTTOM, class: "grid" }));
      const label = svg("text", { x: x(hour), y: CHART_H - 4, "text-anchor": "middle", class: "tick" });
      label.textContent = hourLabel(hour);
      chart.append(label);
    }
    const line = values.map((value, hour) => `${hour === 0 ? "M" : "L"}${x(hour)},${y(value)}`).join(" ");
    chart.append(svg("path", { d: `${line} L${RIGHT},${BOTTOM} L${LEFT},${BOTTOM} Z`, class: "area" }));
    chart.append(svg("path", { d: line, class: "line" }));
    values.forEach((value, hour) => {
      const point = svg("circle", { cx: x(hour), cy: y(value), r: 6, class: "point", tabindex: 0, role: "slider" });
      point.setAttribute("aria-label", hourLabel(hour));
      point.setAttribute("aria-valuemin", "0");
      point.setAttribute("aria-valuemax", String(scale));
      point.setAttribute("aria-valuenow", String(value));
      point.addEventListener("pointerdown", (event) => {
        dragging = hour;
        point.setPointerCapture?.(event.pointerId);
        event.preventDefault();
      });
      point.addEventListener("keydown", (event) => {
        const step = event.shiftKey ? 1 : 0.1;
        let next: number | null = null;
        if (event.key === "ArrowUp") next = values[hour]! + step;
        else if (event.key === "ArrowDown") next = values[hour]! - step;
        else if (event.key === "Home") next = 0;
        else if (event.key === "End") next = scale;
        if (next === null) return;
        event.preventDefault();
        values[hour] = roundEditorValue(Math.min(scale, Math.max(0, next)));
        inputs[hour]!.value = String(values[hour]);
        draw();
        if (apply()) status.textContent = lensText("savedPoint", { time: hourLabel(hour), value: values[hour]! });
        (chart.querySelectorAll<SVGCircleElement>("circle.point")[hour])?.focus();
      });
      chart.append(point);
    });
  }

  const onMove = (event: PointerEvent) => {
    if (dragging === null) return;
    values[dragging] = valueAt(event.clientY);
    inputs[dragging]!.value = String(values[dragging]);
    draw();
    preview();
  };
  const onUp = () => {
    if (dragging === null) return;
    const hour = dragging;
    dragging = null;
    if (apply()) status.textContent = lensText("savedPoint", { time: hourLabel(hour), value: values[hour]! });
  };
  chart.addEventListener("pointermove", onMove);
  chart.addEventListener("pointerup", onUp);
  chart.addEventListener("pointercancel", onUp);

  applyExact.addEventListener("click", () => {
    const bad: number[] = [];
    const read: number[] = [];
    inputs.forEach((input, hour) => {
      const text = input.value.trim();
      const value = Number(text);
      errors[hour]!.textContent = text === "" ? lensText("emptyField") : !Number.isFinite(value) || value < 0 ? lensText("badField") : "";
      if (errors[hour]!.textContent) bad.push(hour);
      read.push(value);
    });
    if (bad.length > 0) {
      status.textContent = lensText("fixSummary", { n: bad.length });
      details.open = true;
      inputs[bad[0]!]!.focus();
      return;
    }
    status.textContent = lensText("rebuilding");
    values = read.map(roundEditorValue);
    scale = Math.max(scale, editorScale(values));
    draw();
    if (apply()) status.textContent = lensText("applied", { count: SERIES_LENGTH, maximum: Math.max(...values) });
  });
  restore.addEventListener("click", () => {
    values = [...DEFAULT_RAINFALL];
    scale = editorScale(values);
    inputs.forEach((input, hour) => (input.value = String(values[hour])));
    draw();
    if (apply()) status.textContent = lensText("restored");
  });

  const close = () => {
    if (pending) apply();
    panel.hidden = true;
    panel.replaceChildren();
    document.removeEventListener("keydown", onKey, true);
    document.removeEventListener("pointerdown", onOutside, true);
    onClose();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    }
  };
  const onOutside = (event: PointerEvent) => {
    const target = event.target as Node | null;
    if (target && !panel.contains(target) && !(target as Element).closest?.(".lens-widget-right")) close();
  };
  closeButton.addEventListener("click", close);
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("pointerdown", onOutside, true);
  draw();
  (chart.querySelector<SVGCircleElement>("circle.point") ?? closeButton).focus();
  return close;
}
