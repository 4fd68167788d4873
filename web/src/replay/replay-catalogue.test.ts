import { describe, expect, it } from "vitest";
import { catalogueAt } from "./replay-catalogue";

const START = Date.parse("2024-12-15T00:00:00Z");

describe("the replay's catalogue", () => {
  const report = (source: string, id: string, occurredAt: string) => ({ id, source, occurredAt, place: id, sourceLabel: source.toUpperCase() });

  it("keeps each agency's newest list received by the replay time, newest event first", () => {
    const entries = [
      { at: START + 1_000, events: [report("cenc", "c1", "2024-12-14T23:00:00Z")] },
      { at: START + 2_000, events: [report("jma", "j1", "2024-12-14T23:30:00Z")] },
      { at: START + 3_000, events: [report("cenc", "c2", "2024-12-14T23:50:00Z"), report("cenc", "c1", "2024-12-14T23:00:00Z")] },
      { at: START + 9_000, events: [report("jma", "j2", "2024-12-15T00:00:05Z")] },
    ];
    const ids = (at: number) => catalogueAt(entries, at).map((event) => event.id);
    expect(ids(START)).toEqual([]);
    expect(ids(START + 2_500)).toEqual(["jma:j1", "cenc:c1"]);
    expect(ids(START + 5_000)).toEqual(["cenc:c2", "jma:j1", "cenc:c1"]);
    expect(ids(START + 9_000)).toEqual(["jma:j2", "cenc:c2", "cenc:c1"]);
    expect(catalogueAt(entries, START + 9_000)[0]!.reports).toHaveLength(1);
  });
});
