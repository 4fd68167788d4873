import type { LocationQuery } from "vue-router";

// The section a settings address asks for ("?section=<name>"); the first one when given twice.
export function sectionOf(query: LocationQuery): string | null {
  const value = query.section;
  const first = Array.isArray(value) ? value[0] : value;
  return typeof first === "string" && first !== "" ? first : null;
}
