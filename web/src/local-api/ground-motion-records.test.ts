import { describe, expect, it } from "vitest";
import {
  checkRange,
  defaultRange,
  GroundMotionError,
  groupEvents,
  matchesReport,
  mergeRecordSets,
  monthsOf,
  parseOriginTime,
  rangeAllowed,
  recordFromFields,
  recordFromPublicRow,
  uniqueCatalogueMatch,
} from "./ground-motion-records";

function keyOf(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return error instanceof GroundMotionError ? error.key : String(error);
  }
  return "ok";
}

// Archive row positions 0–16 (the archive adds 7 more texts we do not read).
function archiveRow(overrides: Record<number, string> = {}): string[] {
  const row = [
    "CENC20240105030405",
    "2024-01-05 03:04:05",
    "30.50",
    "103.00",
    "10",
    "四川汶川",
    "5.1",
    "SC",
    "51WCW",
    "卧龙",
    "31.00",
    "103.20",
    "55.6",
    "6.2",
    "120.5",
    "8.25",
    "II",
    ...new Array(7).fill(""),
  ];
  for (const [at, value] of Object.entries(overrides)) row[Number(at)] = value;
  return row;
}

// A public-list row: time, lat, lon, depth, magnitude, place, network, station, distance, intensity, site, PGA, PGV.
const publicRow = ["2024-01-05 03:04:05", "30.5", "103", "12", "5.2", "四川汶川县", "SC", "51WCW", "56", "6.4", "II", "130.0", "9.5"];

describe("origin times", () => {
  it.each([
    ["2024/1/5 3:04:05", "2024-01-04T19:04:05.000Z"],
    ["2024-01-05T03:04:05.250", "2024-01-04T19:04:05.250Z"],
    ["2024-01-05 03:04:05Z", "2024-01-05T03:04:05.000Z"],
    ["2024-01-05 03:04:05+0900", "2024-01-04T18:04:05.000Z"],
    ["2024-01-05 03:04", "groundMotion.timeNeedsSeconds"],
    ["2024-01-05", "groundMotion.timeNeedsSeconds"],
    ["--", "groundMotion.timeNeedsSeconds"],
    ["2024-02-30 01:00:00", "groundMotion.invalidDate"],
    ["2023-13-01 01:00:00", "groundMotion.invalidDate"],
    ["2024-01-01 24:00:00", "groundMotion.invalidTime"],
    ["2024-01-01 23:60:00", "groundMotion.invalidTime"],
  ])("%s reads as %s", (text, expected) => {
    let answer: string;
    try {
      answer = parseOriginTime(text);
    } catch (error) {
      answer = (error as GroundMotionError).key;
    }
    expect(answer).toBe(expected);
  });
});

describe("records", () => {
  it("reads an archive row with its ids and Beijing time", () => {
    const record = recordFromFields(archiveRow(), "archive");
    expect(record.eventId).toBe("2024-01-04T19:04:05.000Z:30.5:103");
    expect(record.id).toBe("2024-01-04T19:04:05.000Z:30.5:103:SC:51WCW:II");
    expect([record.stationLatitude, record.stationLongitude, record.coordinateOrigin]).toEqual([31, 103.2, "archive"]);
    expect([record.intensity, record.pga, record.pgv, record.distanceKm]).toEqual([6.2, 120.5, 8.25, 55.6]);
  });

  it.each([
    [{ 2: "" }, "groundMotion.missingKeys"],
    [{ 3: "181" }, "groundMotion.missingKeys"],
    [{ 7: "N/A" }, "groundMotion.missingKeys"],
    [{ 8: "null" }, "groundMotion.missingKeys"],
    [{ 11: "" }, "groundMotion.stationCoordinates"],
    [{ 10: "95" }, "groundMotion.stationCoordinates"],
    [{ 10: "", 11: "--" }, "ok"],
  ])("fields %j give %s", (overrides, expected) => {
    expect(keyOf(() => recordFromFields(archiveRow(overrides), "archive"))).toBe(expected);
  });

  it("reads no-value texts as no value and keeps the station code as its name", () => {
    const record = recordFromFields(archiveRow({ 4: "NaN", 6: "--", 9: "", 13: "n/a", 5: "" }), "import");
    expect([record.depthKm, record.magnitude, record.intensity, record.stationName, record.place]).toEqual([null, null, null, "51WCW", "震中位置待定"]);
  });

  it("merges a public and an archive row of one station: the archive's coordinates and name, the public values", () => {
    const archive = recordFromFields(archiveRow(), "archive");
    const open = recordFromPublicRow(publicRow);
    expect(open.id).toBe(archive.id);
    const [merged] = mergeRecordSets([archive], [], [open]);
    expect(merged).toMatchObject({
      stationLatitude: 31,
      stationLongitude: 103.2,
      coordinateOrigin: "archive",
      stationName: "卧龙",
      officialEventId: "CENC20240105030405",
      intensity: 6.4,
      pga: 130,
      pgv: 9.5,
      depthKm: 12,
      origin: "public",
      origins: ["archive", "public"],
    });
  });

  it("lets an imported row with coordinates replace the archive's", () => {
    const archive = recordFromFields(archiveRow(), "archive");
    const imported = recordFromFields(archiveRow({ 10: "31.5", 11: "103.5", 9: "新名" }), "import");
    const [merged] = mergeRecordSets([archive], [imported], []);
    expect([merged!.stationLatitude, merged!.coordinateOrigin, merged!.stationName]).toEqual([31.5, "import", "新名"]);
  });

  it("groups events newest first", () => {
    const older = recordFromFields(archiveRow(), "archive");
    const newer = recordFromFields(archiveRow({ 1: "2024-01-06 00:00:00" }), "archive");
    const second = recordFromFields(archiveRow({ 1: "2024-01-06 00:00:00", 8: "X2" }), "archive");
    const events = groupEvents([older, newer, second]);
    expect(events.map((event) => [event.occurredAt, event.records.length])).toEqual([
      ["2024-01-05T16:00:00.000Z", 2],
      ["2024-01-04T19:04:05.000Z", 1],
    ]);
  });
});

describe("catalogue matching", () => {
  const event = { occurredAt: "2024-01-05T00:00:00Z", latitude: 30, longitude: 103, magnitude: 5.0 };
  it.each([
    [{}, true],
    [{ occurredAt: "2024-01-05T00:01:00Z" }, true],
    [{ occurredAt: "2024-01-05T00:01:01Z" }, false],
    [{ latitude: 30.26 }, true],
    [{ latitude: 30.28 }, false],
    [{ magnitude: 5.5 }, true],
    [{ magnitude: 5.6 }, false],
    [{ magnitude: null }, true],
  ])("a report with %j matches: %s", (change, expected) => {
    expect(matchesReport(event, { ...event, ...change })).toBe(expected);
  });

  it("links only a single matching catalogue event", () => {
    const one = { id: "a", reports: [{ ...event }] };
    const other = { id: "b", reports: [{ ...event, magnitude: 4.8 }] };
    const far = { id: "c", reports: [{ ...event, latitude: 40 }] };
    expect(uniqueCatalogueMatch(event, [one, far])?.id).toBe("a");
    expect(uniqueCatalogueMatch(event, [one, other])).toBeNull();
  });
});

describe("query dates", () => {
  it.each([
    ["2024-01-01", "2024-02-01", true],
    ["2024-01-01", "2024-02-02", false],
    ["2020-01-01", "2020-01-01", true],
    ["2019-12-31", "2020-01-05", false],
    ["2024-01-05", "2024-01-04", false],
    ["2024-02-30", "2024-03-01", false],
    ["2024-1-1", "2024-01-02", false],
  ])("%s to %s allowed: %s", (start, end, allowed) => {
    expect(rangeAllowed(start, end)).toBe(allowed);
  });

  it("gives the range text for 2024-01-01 … 2024-02-02", () => {
    expect(keyOf(() => checkRange("2024-01-01", "2024-02-02"))).toBe("groundMotion.rangeRule");
  });

  it("defaults to the last seven Beijing days, or the target's Beijing day", () => {
    const now = Date.parse("2024-03-10T17:00:00Z"); // 01:00 on the 11th in Beijing
    expect(defaultRange(now)).toEqual({ start: "2024-03-05", end: "2024-03-11" });
    expect(defaultRange(now, "2024-03-01T20:00:00Z")).toEqual({ start: "2024-03-02", end: "2024-03-02" });
  });

  it("lists the months a range touches", () => {
    expect(monthsOf("2023-12-20", "2024-01-10")).toEqual(["2023-12", "2024-01"]);
  });
});
