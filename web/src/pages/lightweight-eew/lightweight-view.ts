// The lightweight card in plain DOM. Every text from the payload is set as
// text, never as markup.

import { translateText } from "@/i18n/text-tables";
import { formatOriginTime } from "@/eew/eew-card-model";
import { depthMetric } from "@/eew/eew-status-card";
import { intensityIconOf } from "@/seismic/intensity-icons";
import { longPeriodBadge } from "@/seismic/long-period";
import { METRIC_FALLBACK_COLOR, metricColor } from "@/seismic/intensity-colors";
import type { LightweightPayload } from "./payload";
import {
  advisoryTexts,
  estimatedIntensity,
  intensityLabel,
  isCancelled,
  reportBadge,
  shownOriginAt,
  titleText,
} from "./lightweight-rules";

interface LightweightView {
  card: HTMLElement;
  epicenterBox: HTMLElement;
  epicenterText: HTMLElement;
  arrival: HTMLElement;
  alertLine: HTMLElement;
  openButton: HTMLButtonElement;
  closeButton: HTMLButtonElement;
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function metric(className: string, text: string, color: string): HTMLElement {
  const box = element("span", `lw-metric ${className}`);
  box.append(element("span", "lw-metric-text", text));
  const bar = element("span", "lw-metric-bar");
  bar.style.background = color;
  box.append(bar);
  return box;
}

function intensityBlock(payload: LightweightPayload, locale: string): HTMLElement {
  const record = isCancelled(payload) ? null : estimatedIntensity(payload);
  const label = intensityLabel(payload, locale);
  const block = element("div", "lw-intensity");
  const image = element("img", "lw-intensity-icon");
  image.src = intensityIconOf(record);
  image.alt = record ? `${label} ${record.value}` : `${label} ---`;
  image.width = 88;
  image.height = 88;
  block.append(image, element("span", "lw-intensity-label", label));
  return block;
}

function reportBadgeElement(payload: LightweightPayload): HTMLElement {
  const badge = reportBadge(payload);
  const node = element("span", "lw-report");
  node.classList.toggle("is-alert", badge.alert);
  node.classList.toggle("is-cancelled", badge.cancelled);
  node.title = badge.tooltip;
  if (badge.final) node.append(element("span", "lw-report-final", translateText("eewCard.final")));
  node.append(element("span", "lw-report-marker", badge.marker), element("span", "lw-report-revision", badge.revision));
  return node;
}

function badges(payload: LightweightPayload): HTMLElement {
  const row = element("div", "lw-badges");
  const longPeriod = isCancelled(payload) ? null : longPeriodBadge(payload.jmaLongPeriodIntensity);
  if (longPeriod) {
    const badge = element("span", "lw-long-period", `${translateText("eewCard.longPeriod")}${longPeriod.value}${longPeriod.atLeast ? "+" : ""}`);
    badge.title = translateText("eewCard.estimated");
    badge.style.background = longPeriod.background;
    badge.style.color = longPeriod.foreground;
    row.append(badge);
  }
  if (payload.qualityGrade && /^[SABCD]$/.test(payload.qualityGrade)) {
    row.append(element("span", "lw-quality", translateText("eewCard.quality", { grade: payload.qualityGrade })));
  }
  return row;
}

export function renderLightweightCard(root: HTMLElement, payload: LightweightPayload, locale: string): LightweightView {
  const cancelled = isCancelled(payload);
  const card = element("section", "lw-card");
  card.setAttribute("aria-live", "assertive");
  card.classList.toggle("is-cancelled", cancelled);
  card.classList.toggle("is-preview", payload.preview);

  const main = element("div", "lw-main");
  const head = element("div", "lw-head");
  const originIso = shownOriginAt(payload);
  const time = element("time", "lw-eyebrow", translateText("eewCard.occurred", { time: formatOriginTime(originIso) ?? "--" }));
  if (originIso && Number.isFinite(Date.parse(originIso))) time.dateTime = originIso;
  head.append(element("span", "lw-brand", translateText("app.name")), reportBadgeElement(payload));
  const epicenterBox = element("div", "lw-epicenter");
  const epicenterText = element("h1", "lw-epicenter-text", payload.epicenter);
  epicenterBox.append(epicenterText);
  main.append(head, time, epicenterBox);

  if (!cancelled) {
    const summary = element("div", "lw-summary");
    const magnitude = payload.magnitude;
    summary.append(
      metric(
        "lw-magnitude",
        magnitude === null ? "M—" : `M${magnitude.toFixed(1)}`,
        magnitude === null ? METRIC_FALLBACK_COLOR : metricColor("magnitude", magnitude),
      ),
      metric("lw-depth", ...depthParts(payload.depthKm)),
    );
    main.append(summary);
  }
  main.append(badges(payload));
  const advice = element("div", "lw-advice");
  for (const line of advisoryTexts(payload)) advice.append(element("span", "lw-advice-line", line));
  const alertLine = element("p", "lw-alert-line");
  alertLine.setAttribute("role", "alert");
  main.append(advice, alertLine);

  const body = element("div", "lw-body");
  body.append(intensityBlock(payload, locale), main);

  const footer = element("footer", "lw-footer");
  const arrival = element("span", "lw-arrival");
  const openButton = element("button", "lw-open", translateText("native.openApp"));
  openButton.type = "button";
  const closeButton = element("button", "lw-close", "×");
  closeButton.type = "button";
  closeButton.setAttribute("aria-label", translateText("native.dismiss"));
  closeButton.title = translateText("native.dismiss");
  footer.append(arrival, openButton);
  card.append(closeButton, body, footer);
  if (payload.preview || cancelled) arrival.textContent = titleText(payload);

  root.replaceChildren(card);
  return { card, epicenterBox, epicenterText, arrival, alertLine, openButton, closeButton };
}

function depthParts(depthKm: number | null): [string, string] {
  if (depthKm === null) return ["---km", METRIC_FALLBACK_COLOR];
  const shown = depthMetric(depthKm);
  return [`${Number(depthKm.toFixed(1))}km`, shown.color];
}
