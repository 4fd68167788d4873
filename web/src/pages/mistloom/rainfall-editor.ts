// The developer rainfall editor: a line chart of the 25 values whose points
// are vertical sliders, and a grid of exact inputs. Edits live only in the
// page; nothing is stored.

import { DEFAULT_RAINFALL, nice, SERIES_LENGTH } from "@/weather/mistloom-series";
import { hourLabel, roundEditorValue } from "./lens-format";
import { lensText } from "./lens-texts";
import { createTimer, type Timer } from "@/platform/timers";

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

// One open editor's state, shared by its operations below.
interface EditorState {
  lens: EditorLens;
  values: number[];
  scale: number;
  // A preview applied no value yet: closing applies it.
  pending: boolean;
  lastPreview: number;
  previewTimer: Timer;
  dragging: number | null;
  chart: SVGSVGElement;
  status: HTMLElement;
  details: HTMLDetailsElement;
  inputs: HTMLInputElement[];
  errors: HTMLElement[];
}

function buttonOf(label: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = label;
  return button;
}

const x = (hour: number) => LEFT + ((RIGHT - LEFT) * hour) / (SERIES_LENGTH - 1);
const yOf = (state: EditorState, value: number) => BOTTOM - ((BOTTOM - TOP) * Math.min(value, state.scale)) / state.scale;

function valueAt(state: EditorState, clientY: number): number {
  const rect = state.chart.getBoundingClientRect();
  const chartY = ((clientY - rect.top) / Math.max(1, rect.height)) * CHART_H;
  return roundEditorValue(Math.min(state.scale, Math.max(0, ((BOTTOM - chartY) / (BOTTOM - TOP)) * state.scale)));
}

function setValue(state: EditorState, hour: number, value: number): void {
  state.values[hour] = roundEditorValue(value);
  if (value > state.scale) state.scale = nice(value * 1.2);
  draw(state);
}

function apply(state: EditorState): boolean {
  state.previewTimer.cancel();
  state.pending = false;
  try {
    state.lens.applyRainfall([...state.values]);
    return true;
  } catch (error) {
    state.status.textContent = error instanceof Error && error.message ? error.message : lensText("applyFailed");
    return false;
  }
}

function preview(state: EditorState): void {
  state.pending = true;
  const wait = PREVIEW_MS - (performance.now() - state.lastPreview);
  state.previewTimer.cancel();
  const run = () => {
    state.lastPreview = performance.now();
    apply(state);
  };
  if (wait <= 0) run();
  else state.previewTimer.start(wait, run);
}

function drawAxes(state: EditorState): void {
  const { chart, scale } = state;
  const y = (value: number) => yOf(state, value);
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
}

function onPointKey(state: EditorState, hour: number, event: KeyboardEvent): void {
  const { values, scale } = state;
  const step = event.shiftKey ? 1 : 0.1;
  let next: number | null = null;
  if (event.key === "ArrowUp") next = values[hour]! + step;
  else if (event.key === "ArrowDown") next = values[hour]! - step;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = scale;
  if (next === null) return;
  event.preventDefault();
  values[hour] = roundEditorValue(Math.min(scale, Math.max(0, next)));
  state.inputs[hour]!.value = String(values[hour]);
  draw(state);
  if (apply(state)) state.status.textContent = lensText("savedPoint", { time: hourLabel(hour), value: state.values[hour]! });
  (state.chart.querySelectorAll<SVGCircleElement>("circle.point")[hour])?.focus();
}

function drawPoint(state: EditorState, value: number, hour: number): void {
  const point = svg("circle", { cx: x(hour), cy: yOf(state, value), r: 6, class: "point", tabindex: 0, role: "slider" });
  point.setAttribute("aria-label", hourLabel(hour));
  point.setAttribute("aria-valuemin", "0");
  point.setAttribute("aria-valuemax", String(state.scale));
  point.setAttribute("aria-valuenow", String(value));
  point.addEventListener("pointerdown", (event) => {
    state.dragging = hour;
    point.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  });
  point.addEventListener("keydown", (event) => onPointKey(state, hour, event));
  state.chart.append(point);
}

function draw(state: EditorState): void {
  const { chart, values } = state;
  chart.replaceChildren();
  drawAxes(state);
  const line = values.map((value, hour) => `${hour === 0 ? "M" : "L"}${x(hour)},${yOf(state, value)}`).join(" ");
  chart.append(svg("path", { d: `${line} L${RIGHT},${BOTTOM} L${LEFT},${BOTTOM} Z`, class: "area" }));
  chart.append(svg("path", { d: line, class: "line" }));
  values.forEach((value, hour) => drawPoint(state, value, hour));
}

function readExactValue(input: HTMLInputElement): number | null {
  const value = Number(input.value);
  return input.value.trim() === "" || !Number.isFinite(value) || value < 0 ? null : value;
}

// The grid of exact values, one field an hour: typing previews, leaving a field applies.
function exactGrid(state: EditorState): HTMLDivElement {
  const grid = document.createElement("div");
  grid.className = "exact-grid";
  for (let hour = 0; hour < SERIES_LENGTH; hour += 1) {
    const label = document.createElement("label");
    const name = document.createElement("span");
    name.textContent = hourLabel(hour);
    const input = document.createElement("input");
    input.type = "number";
    input.min = "0";
    input.step = "0.1";
    input.value = String(state.values[hour]);
    const error = document.createElement("small");
    error.className = "field-error";
    label.append(name, input, error);
    grid.append(label);
    state.inputs.push(input);
    state.errors.push(error);
    input.addEventListener("input", () => {
      const value = readExactValue(input);
      if (value === null) return;
      setValue(state, hour, value);
      preview(state);
    });
    input.addEventListener("change", () => {
      const value = readExactValue(input);
      if (value === null) return;
      setValue(state, hour, value);
      if (apply(state)) state.status.textContent = lensText("savedField", { time: hourLabel(hour) });
    });
  }
  return grid;
}

function applyExactValues(state: EditorState): void {
  const { inputs, errors, status } = state;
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
    state.details.open = true;
    inputs[bad[0]!]!.focus();
    return;
  }
  status.textContent = lensText("rebuilding");
  state.values = read.map(roundEditorValue);
  state.scale = Math.max(state.scale, editorScale(state.values));
  draw(state);
  if (apply(state)) status.textContent = lensText("applied", { count: SERIES_LENGTH, maximum: Math.max(...state.values) });
}

function restoreDefaults(state: EditorState): void {
  state.values = [...DEFAULT_RAINFALL];
  state.scale = editorScale(state.values);
  state.inputs.forEach((input, hour) => (input.value = String(state.values[hour])));
  draw(state);
  if (apply(state)) state.status.textContent = lensText("restored");
}

function dragOnChart(state: EditorState): void {
  const onMove = (event: PointerEvent) => {
    if (state.dragging === null) return;
    state.values[state.dragging] = valueAt(state, event.clientY);
    state.inputs[state.dragging]!.value = String(state.values[state.dragging]);
    draw(state);
    preview(state);
  };
  const onUp = () => {
    if (state.dragging === null) return;
    const hour = state.dragging;
    state.dragging = null;
    if (apply(state)) state.status.textContent = lensText("savedPoint", { time: hourLabel(hour), value: state.values[hour]! });
  };
  state.chart.addEventListener("pointermove", onMove);
  state.chart.addEventListener("pointerup", onUp);
  state.chart.addEventListener("pointercancel", onUp);
}

export function openRainfallEditor(panel: HTMLElement, lens: EditorLens, onClose: () => void): () => void {
  const values = lens.rainfall();
  const status = document.createElement("p");
  const state: EditorState = {
    lens,
    values,
    scale: editorScale(values),
    pending: false,
    lastPreview: 0,
    previewTimer: createTimer(),
    dragging: null,
    chart: svg("svg", { viewBox: `0 0 ${CHART_W} ${CHART_H}`, class: "editor-chart" }),
    status,
    details: document.createElement("details"),
    inputs: [],
    errors: [],
  };

  panel.replaceChildren();
  panel.hidden = false;
  panel.setAttribute("aria-label", lensText("editorTitle"));
  const header = document.createElement("header");
  const title = document.createElement("h2");
  title.textContent = lensText("editorTitle");
  const closeButton = buttonOf(lensText("close"));
  header.append(title, closeButton);
  status.className = "editor-status";
  status.setAttribute("role", "status");
  const summary = document.createElement("summary");
  summary.textContent = lensText("exactInput");
  state.details.append(summary, exactGrid(state));
  const actions = document.createElement("div");
  actions.className = "editor-actions";
  const applyExact = buttonOf(lensText("applyExact"));
  const restore = buttonOf(lensText("restoreDefault"));
  actions.append(applyExact, restore);
  panel.append(header, state.chart, status, state.details, actions);

  dragOnChart(state);
  applyExact.addEventListener("click", () => applyExactValues(state));
  restore.addEventListener("click", () => restoreDefaults(state));

  const close = () => {
    if (state.pending) apply(state);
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
  draw(state);
  (state.chart.querySelector<SVGCircleElement>("circle.point") ?? closeButton).focus();
  return close;
}
