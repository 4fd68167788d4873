// The developer tuning panel: every tuning value, layer switch and particle
// budget, grouped; "live" values apply at once, "reload" values are saved and
// take effect after the page reloads. Values are kept in local storage and
// read back at start in developer mode only.

import {
  clampQuality,
  clampTuning,
  FEATURE_KEYS,
  QUALITY_KEYS,
  STORAGE_KEYS,
  THEME_COLOUR,
  type LensSettings,
} from "./lens-settings";
import { lensText, type LensTextKey } from "./lens-texts";
import { delay } from "@/platform/timers";

interface TuningLens {
  setTuning(key: string, value: number | string): void;
  setFeature(key: string, value: boolean): void;
  setTheme(colour: string): void;
}

interface TuningParameter {
  key: string;
  label: string;
  description: string;
  min: number;
  max: number;
  step: number;
  kind: "number" | "colour" | "switch";
  mode: "live" | "reload";
  source: "tuning" | "quality" | "features";
}

const GROUPS: { title: LensTextKey; match: (key: string) => boolean }[] = [
  { title: "groupLayout", match: (key) => key.startsWith("readout.") },
  { title: "groupLayers", match: (key) => key.startsWith("show") },
  { title: "groupCamera", match: (key) => key.startsWith("camera.") },
  { title: "groupRain", match: (key) => key.startsWith("pearls.") || key.startsWith("rain.") },
  { title: "groupMetal", match: (key) => key.startsWith("metal.") },
  { title: "groupFloorGlow", match: (key) => key.startsWith("floorGlow.") },
  { title: "groupWater", match: (key) => key.startsWith("water.") },
  { title: "groupMist", match: (key) => key.startsWith("mist.") },
  { title: "groupRipple", match: (key) => key.startsWith("ripple.") },
  { title: "groupGlints", match: (key) => key.startsWith("glints.") },
  { title: "groupImpacts", match: (key) => key.startsWith("impacts.") },
  { title: "groupWaterfallBody", match: (key) => key === "waterfall.bodyAlpha" },
  { title: "groupWaterfallFilaments", match: (key) => key === "waterfall.filamentAlpha" },
  { title: "groupOrbit", match: (key) => key.startsWith("orbit.") },
  { title: "groupQuality", match: (key) => (QUALITY_KEYS as readonly string[]).includes(key) },
];
const UNSORTED: LensTextKey = "groupUnsorted";

// Every parameter of the panel, in group order.
function tuningParameters(settings: LensSettings): { title: string; parameters: TuningParameter[] }[] {
  const all: TuningParameter[] = [];
  for (const [key, value] of Object.entries(settings.tuning)) {
    const reload = key === "rain.baseWeight" || key === "rain.exponent";
    const base = typeof value === "number" ? Math.abs(value) : 1;
    all.push({
      key,
      label: key,
      description: "",
      min: 0,
      max: typeof value === "number" ? Math.max(1, Math.ceil(base * 3)) : 0,
      step: typeof value === "number" && base < 2 ? 0.01 : 0.1,
      kind: typeof value === "string" ? "colour" : "number",
      mode: reload ? "reload" : "live",
      source: "tuning",
    });
  }
  for (const key of FEATURE_KEYS) all.push({ key, label: key, description: "", min: 0, max: 1, step: 1, kind: "switch", mode: "live", source: "features" });
  for (const key of QUALITY_KEYS) {
    all.push({ key, label: key, description: "", min: 0, max: Math.max(100, settings.quality[key] * 3), step: 1, kind: "number", mode: "reload", source: "quality" });
  }
  const groups = GROUPS.map((group) => ({ title: lensText(group.title), parameters: [] as TuningParameter[] }));
  const unsorted: TuningParameter[] = [];
  for (const parameter of all) {
    const at = GROUPS.findIndex((group) => group.match(parameter.key));
    if (at < 0) unsorted.push({ ...parameter, mode: "reload" });
    else groups[at]!.parameters.push(parameter);
  }
  groups.push({ title: lensText(UNSORTED), parameters: unsorted });
  return groups.filter((group) => group.parameters.length > 0);
}

function save(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
  } catch {
    // storage full or blocked: the value still applies for this page
  }
}

function buttonOf(label: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = label;
  return button;
}

function themeRow(lens: TuningLens, settings: LensSettings): HTMLLabelElement {
  const theme = document.createElement("label");
  theme.className = "tuning-row";
  const themeInput = document.createElement("input");
  themeInput.type = "color";
  themeInput.value = settings.theme;
  themeInput.addEventListener("input", () => {
    if (!THEME_COLOUR.test(themeInput.value)) return;
    settings.theme = themeInput.value.toLowerCase();
    save(STORAGE_KEYS.theme, settings.theme);
    lens.setTheme(settings.theme);
  });
  theme.append(Object.assign(document.createElement("span"), { textContent: "theme.color" }), themeInput);
  return theme;
}

function parameterInput(parameter: TuningParameter, settings: LensSettings): HTMLInputElement {
  const input = document.createElement("input");
  if (parameter.kind === "switch") {
    input.type = "checkbox";
    input.checked = settings.features[parameter.key as keyof LensSettings["features"]];
  } else if (parameter.kind === "colour") {
    input.type = "color";
    input.value = String(settings.tuning[parameter.key]);
  } else {
    input.type = "number";
    input.step = String(parameter.step);
    input.value = String(parameter.source === "quality" ? settings.quality[parameter.key as keyof LensSettings["quality"]] : settings.tuning[parameter.key]);
  }
  return input;
}

// Applies and saves one changed value; a value read at start only shows the reload notice.
function applyParameter(parameter: TuningParameter, input: HTMLInputElement, lens: TuningLens, settings: LensSettings, notice: HTMLElement): void {
  if (parameter.kind === "switch") {
    const key = parameter.key as keyof LensSettings["features"];
    settings.features[key] = input.checked;
    save(STORAGE_KEYS.features, settings.features);
    lens.setFeature(key, input.checked);
    return;
  }
  if (parameter.kind === "colour") {
    if (!THEME_COLOUR.test(input.value)) return;
    settings.tuning[parameter.key] = input.value.toLowerCase();
  } else {
    const read = Number(input.value);
    if (input.value.trim() === "" || !Number.isFinite(read)) return;
    if (parameter.source === "quality") {
      const key = parameter.key as keyof LensSettings["quality"];
      settings.quality[key] = clampQuality(read);
      input.value = String(settings.quality[key]);
      save(STORAGE_KEYS.quality, settings.quality);
      notice.hidden = false;
      return;
    }
    settings.tuning[parameter.key] = clampTuning(parameter.key, read);
    input.value = String(settings.tuning[parameter.key]);
  }
  save(STORAGE_KEYS.tuning, settings.tuning);
  if (parameter.mode === "reload") notice.hidden = false;
  else lens.setTuning(parameter.key, settings.tuning[parameter.key]!);
}

function parameterGroups(lens: TuningLens, settings: LensSettings, notice: HTMLElement): HTMLDetailsElement[] {
  return tuningParameters(settings).map((group) => {
    const section = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = group.title;
    section.append(summary);
    for (const parameter of group.parameters) {
      const row = document.createElement("label");
      row.className = "tuning-row";
      const name = document.createElement("span");
      name.textContent = parameter.label;
      const input = parameterInput(parameter, settings);
      input.addEventListener("change", () => applyParameter(parameter, input, lens, settings, notice));
      row.append(name, input);
      section.append(row);
    }
    return section;
  });
}

function copySettingsOnClick(copy: HTMLButtonElement, settings: LensSettings): void {
  copy.addEventListener("click", () => {
    const text = JSON.stringify({ theme: { color: settings.theme }, tuning: settings.tuning, quality: settings.quality, features: settings.features }, null, 2);
    const label = (key: "copied" | "copyFailed") => {
      copy.textContent = lensText(key);
      void delay(1500).then(() => (copy.textContent = lensText("copy")));
    };
    void (navigator.clipboard?.writeText(text) ?? Promise.reject(new Error("no clipboard"))).then(
      () => label("copied"),
      () => label("copyFailed"),
    );
  });
}

function resetSettingsOnClick(reset: HTMLButtonElement): void {
  reset.addEventListener("click", () => {
    if (!confirm(lensText("resetConfirm"))) return;
    for (const key of Object.values(STORAGE_KEYS)) {
      try {
        localStorage.removeItem(key);
      } catch {
        // blocked storage: nothing to remove
      }
    }
    location.reload();
  });
}

export function openTuningPanel(panel: HTMLElement, lens: TuningLens, settings: LensSettings, onClose: () => void): () => void {
  panel.replaceChildren();
  panel.hidden = false;
  panel.setAttribute("aria-label", lensText("tuning"));
  const header = document.createElement("header");
  const title = document.createElement("h2");
  title.textContent = lensText("tuning");
  const copy = buttonOf(lensText("copy"));
  const reset = buttonOf(lensText("reset"));
  const closeButton = buttonOf(lensText("close"));
  header.append(title, copy, reset, closeButton);
  const notice = document.createElement("p");
  notice.className = "reload-notice";
  notice.hidden = true;
  const reloadButton = buttonOf(lensText("reload"));
  reloadButton.addEventListener("click", () => location.reload());
  notice.append(lensText("reloadNotice"), " ", reloadButton);
  const body = document.createElement("div");
  body.className = "tuning-groups";
  body.append(themeRow(lens, settings), ...parameterGroups(lens, settings, notice));
  panel.append(header, notice, body);
  copySettingsOnClick(copy, settings);
  resetSettingsOnClick(reset);

  const close = () => {
    panel.hidden = true;
    panel.replaceChildren();
    document.removeEventListener("keydown", onKey, true);
    onClose();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    }
  };
  closeButton.addEventListener("click", close);
  document.addEventListener("keydown", onKey, true);
  closeButton.focus();
  return close;
}
