// Text labels beside automatic hypocentres: the report number and the
// solution's figures, one DOM label per report that has a solution.
import { formatDateTime, translateText } from "../../i18n/text-tables";
import type { SurfaceMarkerFactory } from "./surface-arrival-marker";

// What a label shows of one automatic report.
export interface HypLabelReport {
  eventId: string;
  reportNumber: number;
  replay: boolean;
  finalised: boolean;
  // Unix ms.
  originAt: number | null;
  latitude: number | null;
  longitude: number | null;
  depthKm: number | null;
  magnitude: number | null;
  stationCount: number | null;
  qualityGrade: string | null;
  score: number | null;
  bestScore: number | null;
  rmsSeconds: number | null;
  gapDegrees: number | null;
  sLikeCount: number | null;
  quietCount: number | null;
}

const DASH = "—";

function fixed(value: number | null, digits: number): string {
  return typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : DASH;
}

function originText(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return DASH;
  const parts = formatDateTime(ms, { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
  return parts.replace(/\//g, "-");
}

export function hypLabelLines(report: HypLabelReport): string[] {
  const separator = translateText("eewMap.arrival.separator");
  let title = translateText("eewMap.hyp.title", { report: report.reportNumber });
  if (report.replay) title += separator + translateText("eewMap.hyp.replay");
  if (report.finalised) title += separator + translateText("eewMap.hyp.final");
  return [
    title,
    originText(report.originAt),
    translateText("eewMap.hyp.depthMagnitude", { depth: fixed(report.depthKm, 0), magnitude: fixed(report.magnitude, 1) }),
    translateText("eewMap.hyp.stations", { count: report.stationCount ?? DASH, grade: report.qualityGrade ?? DASH }),
    `latlng: ${fixed(report.latitude, 3)}, ${fixed(report.longitude, 3)}`,
    `eventId: ${report.eventId}`,
    `score: ${fixed(report.score, 2)} / best: ${fixed(report.bestScore, 2)}`,
    `rms: ${fixed(report.rmsSeconds, 2)}s / gap: ${fixed(report.gapDegrees, 0)}°`,
    `S-like: ${report.sLikeCount ?? DASH} / quiet: ${report.quietCount ?? DASH}`,
  ];
}

export interface HypInformationLabels {
  update(reports: HypLabelReport[], updatesPaused: boolean): void;
  dispose(): void;
}

// Labels anchored left at [32, 0] from each epicentre; hidden while updates are paused.
export function createHypInformationLabels(factory: SurfaceMarkerFactory): HypInformationLabels {
  const labels = new Map<string, { element: HTMLElement; marker: ReturnType<SurfaceMarkerFactory> }>();
  const clear = () => {
    for (const label of labels.values()) label.marker.remove();
    labels.clear();
  };
  return {
    update(reports, paused) {
      if (paused) {
        clear();
        return;
      }
      const seen = new Set<string>();
      for (const report of reports) {
        if (report.latitude === null || report.longitude === null) continue;
        seen.add(report.eventId);
        let label = labels.get(report.eventId);
        if (!label) {
          const element = document.createElement("div");
          element.className = "hyp-information-label";
          label = { element, marker: factory(element, { anchor: "left", offset: [32, 0], pitchAlignment: "viewport", rotationAlignment: "viewport" }) };
          labels.set(report.eventId, label);
        }
        label.element.replaceChildren(...hypLabelLines(report).map((line) => Object.assign(document.createElement("div"), { textContent: line })));
        label.marker.setLngLat([report.longitude, report.latitude]);
      }
      for (const [id, label] of labels) {
        if (!seen.has(id)) {
          label.marker.remove();
          labels.delete(id);
        }
      }
    },
    dispose: clear,
  };
}
