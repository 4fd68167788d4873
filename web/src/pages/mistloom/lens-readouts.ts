// The readouts of the hovered or selected hour: the page's time and value, the
// chains' highlight, and the in-scene card, redrawn only when what it shows
// changes.

import { interpolated, SERIES_LENGTH, type MistloomWeatherEntry } from "@/weather/mistloom-series";
import { readoutValue } from "./lens-format";
import { lensText } from "./lens-texts";
import { CHART_Z, hourX, valueY } from "./rain-chains";
import { READOUT_H, READOUT_W, tuned, type Lens } from "./lens-state";

export function drawReadouts(lens: Lens, force: boolean): void {
  const { hovering, hoverHour, selected, values, palette } = lens;
  const hour = hovering ? hoverHour : selected;
  const index = Math.min(SERIES_LENGTH - 1, Math.round(hour));
  const entry = lens.weather[index]!;
  const value = readoutValue(interpolated(values, hour), entry.precipitationMm);
  lens.elements.readoutTime.textContent = entry.time;
  lens.elements.readoutValue.textContent = `${value} mm/h`;
  lens.hoverLine.visible = hovering;
  lens.readoutSprite.visible = hovering;
  const highlight = lens.chainUniforms.uHighlight.value;
  highlight.set(selected, hoverHour, hovering ? 1 : 0, 0);
  lens.chainUniforms.uHoverPoint.value.set(lens.hoverPoint.x, lens.hoverPoint.z);
  if (hovering) {
    const x = hourX(hoverHour);
    lens.hoverLine.position.x = x;
    const side = hoverHour > 16 ? -1 : 1;
    lens.readoutSprite.position.set(
      x + side * 1.45 + tuned(lens, "readout.offsetX"),
      valueY(interpolated(values, hoverHour), lens.field.axisMax) + 0.9 + tuned(lens, "readout.offsetY"),
      CHART_Z + 0.05,
    );
  }
  const fontReady = document.documentElement.classList.contains("standard-galactic") ? document.fonts.check("32px 'Standard Galactic'") : true;
  const key = [index, value, palette.panel, lens.weatherRevision, fontReady].join("|");
  if (!force && key === lens.readoutKey) return;
  lens.readoutKey = key;
  paintReadoutCard(lens, entry, value, fontReady);
  lens.readoutTexture.needsUpdate = true;
}

function paintReadoutCard(lens: Lens, entry: MistloomWeatherEntry, value: string, fontReady: boolean): void {
  const { palette } = lens;
  const g = lens.readoutCanvas.getContext("2d")!;
  const family = document.documentElement.classList.contains("standard-galactic") && fontReady ? "'Standard Galactic', system-ui" : "system-ui, sans-serif";
  g.clearRect(0, 0, READOUT_W, READOUT_H);
  g.fillStyle = `${palette.panel}d9`;
  g.strokeStyle = `${palette.accent}80`;
  g.lineWidth = 2;
  g.beginPath();
  g.roundRect(4, 4, READOUT_W - 8, READOUT_H - 8, 22);
  g.fill();
  g.stroke();
  g.fillStyle = palette.textSoft;
  g.font = `500 34px ${family}`;
  g.fillText(entry.time, 30, 58);
  g.fillStyle = palette.textStrong;
  g.font = `600 76px ${family}`;
  g.fillText(value, 28, 140);
  const valueWidth = g.measureText(value).width;
  g.fillStyle = palette.textMiddle;
  g.font = `500 30px ${family}`;
  g.fillText(lensText("unit"), 40 + valueWidth, 140);
  g.fillStyle = palette.textMiddle;
  g.font = `500 30px ${family}`;
  g.fillText(entry.temperatureC === null ? lensText("noTemperature") : `${Math.round(entry.temperatureC)}°C`, 30, 196);
  g.fillText(entry.condition ?? lensText("noCondition"), 30, 238, READOUT_W - 60);
}
