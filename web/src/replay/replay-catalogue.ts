// The catalogue a replay shows at a given replay time.

import type { CatalogueEvent } from "@/catalogue/catalogue-merge";
import type { CatalogueReport } from "@/catalogue/catalogue-report";
import type { ReplayCatalogueEntry } from "./qwr-replay";

// The replay's catalogue at `at`: per agency the newest list received by then
// (each list replaces that agency's earlier one), each report its own event,
// newest first.
export function catalogueAt(entries: readonly ReplayCatalogueEntry[], at: number): CatalogueEvent[] {
  const bySource = new Map<string, { at: number; events: Record<string, unknown>[] }>();
  for (const entry of entries) {
    if (entry.at > at) continue;
    const lists = new Map<string, Record<string, unknown>[]>();
    for (const raw of entry.events) {
      const source = String(raw.source);
      lists.set(source, [...(lists.get(source) ?? []), raw]);
    }
    for (const [source, events] of lists) {
      const known = bySource.get(source);
      if (!known || entry.at >= known.at) bySource.set(source, { at: entry.at, events });
    }
  }
  const events = [...bySource.values()].flatMap((list) =>
    list.events.map((raw) => {
      const report = { ...raw, id: `${String(raw.source)}:${String(raw.id)}`, sourceEventId: String(raw.sourceEventId ?? raw.id) } as unknown as CatalogueReport;
      return { ...report, reports: [report] };
    }),
  );
  return events.sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt));
}
