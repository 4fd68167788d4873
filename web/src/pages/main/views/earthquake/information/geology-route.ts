// The earthquake page's address: which mode, which information category and
// which catalogue event it shows, and how an address's event is found in the
// catalogue.
//
// "/disasters/earthquake" with neither `view` nor `event` is the real-time
// mode; `view=information` or any `event` is the information mode.

import type { LocationQuery, LocationQueryRaw } from "vue-router";
import type { CatalogueEvent } from "@/catalogue/catalogue-merge";

export type GeologyCategory = "catalogue" | "eew" | "world" | "ground-motion" | "dmdata";

export const GEOLOGY_CATEGORIES: readonly GeologyCategory[] = ["catalogue", "eew", "world", "ground-motion", "dmdata"];

interface GeologyRoute {
  information: boolean;
  category: GeologyCategory;
  eventId: string | null;
}

// Longer ids than any agency's are refused rather than compared.
const EVENT_ID_LIMIT = 200;

function first(value: LocationQuery[string] | undefined): string | null {
  const text = Array.isArray(value) ? value[0] : value;
  return typeof text === "string" && text !== "" ? text : null;
}

export function readGeologyRoute(query: LocationQuery): GeologyRoute {
  const rawEvent = first(query.event);
  const eventId = rawEvent !== null && rawEvent.length <= EVENT_ID_LIMIT ? rawEvent : null;
  const category = first(query.category);
  return {
    information: first(query.view) === "information" || rawEvent !== null,
    category: GEOLOGY_CATEGORIES.includes(category as GeologyCategory) && category !== "catalogue" ? (category as GeologyCategory) : "catalogue",
    eventId,
  };
}

// The query of the information mode on `category`, naming `eventId` when given.
export function informationQuery(category: GeologyCategory, eventId?: string | null): LocationQueryRaw {
  const query: LocationQueryRaw = { view: "information" };
  if (category !== "catalogue") query.category = category;
  if (eventId) query.event = eventId;
  return query;
}

// An event answers to its merged id, any of its reports' ids, and "eq-"
// followed by a report id.
export function eventMatches(event: CatalogueEvent, id: string): boolean {
  if (event.id === id) return true;
  const reportId = id.startsWith("eq-") ? id.slice(3) : null;
  return event.reports.some((report) => report.id === id || report.id === reportId);
}

interface EventLookupResult {
  event: CatalogueEvent;
  cached: boolean;
}

// Finds the address's event; the last match is kept, so that a detail stays
// readable after its event left the catalogue (it is then answered `cached`).
export function createEventLookup() {
  let last: { id: string; event: CatalogueEvent } | null = null;
  return {
    find(events: readonly CatalogueEvent[], id: string | null): EventLookupResult | null {
      if (id === null) return null;
      const found = events.find((event) => eventMatches(event, id));
      if (found) {
        last = { id, event: found };
        return { event: found, cached: false };
      }
      if (last && (last.id === id || eventMatches(last.event, id))) return { event: last.event, cached: true };
      return null;
    },
  };
}
