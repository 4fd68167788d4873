// Loading the detail documents of an event's reports: all at once, under one
// time limit for the whole set; a report whose document fails gets its own
// status line and the others are kept.

import { loadCatalogueDetail, type CatalogueDetail } from "@/catalogue/catalogue-detail";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import { catalogueSource } from "@/catalogue/catalogue-sources";
import { translateText } from "@/i18n/text-tables";
import { timedSignal } from "@/platform/bounded-fetch";

const DETAIL_SET_LIMIT_MS = 20_000;

interface EventDetails {
  details: Map<string, CatalogueDetail>;
  failures: Map<string, string>;
}

export type DetailLoader = (report: CatalogueReport, signal: AbortSignal) => Promise<CatalogueDetail>;

// What makes a new load necessary: a report's id or revision changed.
export function detailRevisionKey(reports: readonly CatalogueReport[]): string {
  return reports.map((report) => `${report.id}\u0000${report.updatedAt ?? report.revisionKey ?? ""}`).join("\u0001");
}

function detailFailureText(report: CatalogueReport): string {
  const name = catalogueSource(report.source)?.shortName ?? report.source;
  return translateText("geology.detailFailed", { source: name.toUpperCase() });
}

// Every report with a detail document, loaded in parallel. `signal` cancels
// the set (a newer load); the set's own limit cuts what is still running.
export async function loadEventDetails(
  reports: readonly CatalogueReport[],
  signal: AbortSignal,
  load: DetailLoader = loadCatalogueDetail,
  limitMs = DETAIL_SET_LIMIT_MS,
): Promise<EventDetails> {
  const result: EventDetails = { details: new Map(), failures: new Map() };
  const wanted = reports.filter((report) => report.detailUrl);
  if (wanted.length === 0) return result;
  const timed = timedSignal(limitMs, signal);
  try {
    const outcomes = await Promise.allSettled(
      wanted.map(
        (report) =>
          new Promise<CatalogueDetail>((resolve, reject) => {
            // A loader that ignores the signal still ends at the limit.
            const abort = () => reject(timed.signal.reason);
            if (timed.signal.aborted) return abort();
            timed.signal.addEventListener("abort", abort, { once: true });
            load(report, timed.signal).then(resolve, reject).finally(() => timed.signal.removeEventListener("abort", abort));
          }),
      ),
    );
    outcomes.forEach((outcome, index) => {
      const report = wanted[index]!;
      if (outcome.status === "fulfilled") result.details.set(report.id, outcome.value);
      else result.failures.set(report.id, detailFailureText(report));
    });
  } finally {
    timed.done();
  }
  return result;
}
