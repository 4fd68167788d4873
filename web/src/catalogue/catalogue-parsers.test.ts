import { describe, expect, it } from "vitest";
import {
  CATALOGUE_TEXTS,
  parseBgs,
  parseBmkg,
  parseCwa,
  parseFdsnText,
  parseGeoJson,
  parseHko,
  parseManifestBody,
  parseWolfxList,
} from "./catalogue-parsers";

const NOW = Date.parse("2024-06-01T00:00:00Z");

describe("Wolfx lists", () => {
  it.each([
    ["jma", "2024-01-01T03:00:00.000Z"],
    ["cenc", "2024-01-01T04:00:00.000Z"],
  ] as const)("reads time_full in the %s zone", (source, expected) => {
    const [report] = parseWolfxList(source, {
      type: `${source}_eqlist`,
      No1: { time_full: "2024/01/01 12:00:00", latitude: "35.1", longitude: "139.2", magnitude: "M4.5", depth: "10km", md5: "abc" },
    });
    expect(report?.occurredAt).toBe(expected);
    expect(report?.timePrecisionSeconds).toBeUndefined();
    expect([report?.id, report?.magnitude, report?.depthKm]).toEqual([`${source}-abc`, 4.5, 10]);
  });

  it("keeps entries in number order and marks minute precision, very shallow and unknown depth", () => {
    const reports = parseWolfxList("jma", {
      type: "jma_eqlist",
      No10: { time: "2024/01/01 12:00", latitude: "35", longitude: "139", depth: "ごく浅い", EventID: "20240101120000", location: "千葉県" },
      No2: { time: "2024/01/01 11:00", time_full: "2024/01/01 11:00:00", latitude: "35", longitude: "139", depth: "30km", location: "震源調査中", md5: "m2", shindo: "3", info: "この地震による津波の心配はありません。" },
      md: "ignored",
    });
    expect(reports.map((r) => [r.id, r.timePrecisionSeconds, r.depthKm, r.depthCondition ?? null])).toEqual([
      ["jma-m2", 60, null, null],
      ["jma-20240101120000", 60, 0, "very-shallow"],
    ]);
    expect(reports[0]?.intensity).toBe("3");
    expect(reports[1]?.sourceEventId).toBe("20240101120000");
  });

  it("gives an entry without md5 or EventID an id that does not depend on its list position", () => {
    const entry = { time_full: "2024/01/01 12:00:05", latitude: "30", longitude: "100", magnitude: "3" };
    const first = parseWolfxList("cenc", { type: "cenc_eqlist", No1: entry });
    const later = parseWolfxList("cenc", { type: "cenc_eqlist", No1: { ...entry, time_full: "2024/01/01 13:00:00" }, No2: entry });
    expect(later[1]?.id).toBe(first[0]?.id);
    expect(first[0]?.id).not.toMatch(/No\d/i);
  });
});

describe("parsers refuse what the agencies never send", () => {
  it.each([
    ["FDSN text without a header", () => parseFdsnText("gfz", "EventID|Time\n1|2"), CATALOGUE_TEXTS.fdsnFormat],
    ["XML with an ENTITY", () => parseBgs('<?xml version="1.0"?><!ENTITY x "y"><rss/>'), CATALOGUE_TEXTS.xmlFormat],
    ["XML with a DOCTYPE", () => parseBmkg('<!DOCTYPE alert><alert/>'), CATALOGUE_TEXTS.xmlFormat],
    ["broken XML", () => parseBgs("<rss><channel>"), CATALOGUE_TEXTS.xmlFormat],
    ["RSS without a channel", () => parseBgs("<rss/>"), CATALOGUE_TEXTS.bgsFormat],
    ["CAP without alert", () => parseBmkg("<feed/>"), CATALOGUE_TEXTS.bmkgFormat],
    ["GeoJSON without features", () => parseGeoJson("usgs", {}), CATALOGUE_TEXTS.format],
    ["HKO error object", () => parseHko({ message: "x" }), CATALOGUE_TEXTS.hkoFormat],
    ["HKO without position", () => parseHko({ ptime: "2024-01-01T00:00:00Z", lat: "x", lon: 114 }), CATALOGUE_TEXTS.hkoPosition],
    ["CWA object", () => parseCwa({}, "https://m"), CATALOGUE_TEXTS.cwaFormat],
    ["JSON with a code", () => parseManifestBody("geonet", "geonet", '{"code":1,"features":[]}', NOW), CATALOGUE_TEXTS.format],
    ["page without rows", () => parseManifestBody("kma", "kma", "<html><body><table></table></body></html>", NOW), CATALOGUE_TEXTS.htmlEmpty],
    ["KOERI page without the table", () => parseManifestBody("krdae", "krdae", "<pre>nothing</pre>", NOW), CATALOGUE_TEXTS.krdaeFormat],
  ])("%s", (_name, parse, text) => {
    expect(parse).toThrow(text);
  });
});

describe("agency formats", () => {
  it("reads FDSN text and filters by event type", () => {
    const text = [
      "#EventID | Time | Latitude | Longitude | Depth/km | Author | Catalog | Contributor | ContributorID | MagType | Magnitude | MagAuthor | EventLocationName | EventType",
      "gfz2024a|2024-01-01T00:00:01|10|20|33|GFZ|GFZ|GFZ|x|mb|4.6|GFZ|Fiji|earthquake",
      "gfz2024b|2024-01-01T00:00:02|10|20|33|GFZ|GFZ|GFZ|x|mb|4.6|GFZ|Quarry|quarry blast",
      "short|line",
    ].join("\n");
    expect(parseFdsnText("gfz", text).map((r) => [r.id, r.occurredAt, r.magnitudeType, r.place])).toEqual([
      ["gfz-gfz2024a", "2024-01-01T00:00:01.000Z", "mb", "Fiji"],
    ]);
    expect(parseFdsnText("gfz", "")).toEqual([]);
  });

  it("reads a BGS RSS item and turns its link into https", () => {
    const rss = `<?xml version="1.0"?><rss xmlns:geo="http://www.w3.org/2003/01/geo/wgs84_pos#"><channel>
      <item><title>M 1.2</title><link>http://quakes.bgs.ac.uk/earthquakes/recent_events/20240101.html</link>
      <description>Origin date/time: Mon, 01 Jan 2024 01:02:03 ; Location: LLEYN PENINSULA,GWYNEDD ; Lat/long: 52.9,-4.5 ; Depth: 7 km ; Magnitude:  1.2</description>
      <geo:lat>52.9</geo:lat><geo:long>-4.5</geo:long><category>EQUK</category></item>
      <item><category>OTHER</category></item></channel></rss>`;
    const [report, ...rest] = parseBgs(rss);
    expect(rest).toEqual([]);
    expect([report?.occurredAt, report?.place, report?.depthKm, report?.magnitude, report?.sourceUrl]).toEqual([
      "2024-01-01T01:02:03.000Z",
      "LLEYN PENINSULA,GWYNEDD",
      7,
      1.2,
      "https://quakes.bgs.ac.uk/earthquakes/recent_events/20240101.html",
    ]);
  });

  it("reads USGS features with mechanisms and skips other event types", () => {
    const body = {
      features: [
        {
          id: "us7000",
          geometry: { coordinates: [142.1, 38.2, 30] },
          properties: {
            type: "earthquake", time: 1704067200000, updated: 1704067300000, mag: 6.1, magType: "mww", place: "off Honshu",
            mmi: 5.2, url: "http://x", status: "reviewed",
            products: {
              "moment-tensor": [
                { source: "us", status: "UPDATE", preferredWeight: 2, properties: { "derived-magnitude-type": "Mww", "nodal-plane-1-strike": "10", "nodal-plane-1-dip": "40", "nodal-plane-1-rake": "90", "tensor-mrr": "1e18" } },
                { status: "DELETE", properties: { "nodal-plane-1-strike": "1", "nodal-plane-1-dip": "1", "nodal-plane-1-rake": "1" } },
                { properties: { "nodal-plane-1-strike": "400", "nodal-plane-1-dip": "1", "nodal-plane-1-rake": "1" } },
              ],
            },
          },
        },
        { id: "blast", geometry: { coordinates: [0, 0, 0] }, properties: { type: "quarry blast", time: 1 } },
      ],
    };
    const [report, ...rest] = parseGeoJson("usgs", body);
    expect(rest).toEqual([]);
    expect(report?.sourceUrl).toBe("https://earthquake.usgs.gov/");
    expect(report?.reportedIntensity).toEqual({ value: "5.2", scale: "MMI", kind: "estimated" });
    expect(report?.mechanisms?.map((m) => [m.agency, m.method, m.planes.length, m.tensor.mrr])).toEqual([["US", "Mww", 1, 1e18]]);
  });

  it("reads a BMKG CAP alert at +07:00", () => {
    const xml = `<alert><info><eventid>20240101120000</eventid><point><coordinates>110.5,-7.2</coordinates></point>
      <area>Jawa</area><magnitude>5.1</magnitude><depth>10 Km</depth></info></alert>`;
    expect(parseBmkg(xml).map((r) => [r.occurredAt, r.latitude, r.longitude, r.depthKm])).toEqual([["2024-01-01T05:00:00.000Z", -7.2, 110.5, 10]]);
  });

  it("reads a KMA page without running anything in it and cuts a source to one report per id", () => {
    const row = `<tr><td>1</td><td>2024/01/01 12:00:00</td><td>2.5</td><td>10</td><td>II</td><td>36.1 N</td><td>127.5 E</td><td>충북</td></tr>`;
    const html = `<html><body><script>globalThis.ran = true</script><img src=x onerror="globalThis.ran=true"><table>${row}${row}</table></body></html>`;
    const reports = parseManifestBody("kma", "kma", html, NOW);
    expect((globalThis as { ran?: boolean }).ran).toBeUndefined();
    expect(reports.map((r) => [r.occurredAt, r.latitude, r.longitude, r.status, r.sourceUrl])).toEqual([
      ["2024-01-01T03:00:00.000Z", 36.1, 127.5, "unknown", "https://www.kma.go.kr/"],
    ]);
  });
});
