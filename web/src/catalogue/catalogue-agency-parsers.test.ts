// Each agency's reader on a small page or feed written for the test in the
// agency's shape: the fields it takes, the zone it reads times in, the rows it
// skips and the id it gives.

import { describe, expect, it } from "vitest";
import type { CatalogueReport } from "./catalogue-report";
import { CATALOGUE_TEXTS, parseCwa, parseGeoJson, parseHko, parseManifestBody } from "./catalogue-parsers";

const NOW = Date.parse("2026-12-14T12:00:00Z");

type Field = keyof CatalogueReport;
const fields = (reports: CatalogueReport[], names: Field[]) => reports.map((report) => names.map((name) => report[name] ?? null));
const page = (body: string) => `<!doctype html><html><body>${body}</body></html>`;

describe("pages of the agencies", () => {
  it("cea: rows of exactly five cells dated day/month/year, the magnitude as type=value", () => {
    const html = page(`<table>
      <tr><th>Date</th><th>Heure (TU)</th><th>Lat,Lon</th><th>Région</th><th>Magnitude</th></tr>
      <tr><td>14/12/2026</td><td>07:50:12</td><td>43.10,5.80</td><td>PROVENCE</td><td>ML=2.7</td></tr>
      <tr><td>3/2/2026</td><td>23:01:05</td><td>44.5,6.9</td><td>ALPES DU SUD</td><td>mb = 3.4</td></tr>
      <tr><td>14/12/2026</td><td>08:00:00</td><td>43.1,5.8</td><td>PROVENCE</td><td>ML=2.1</td><td>extra</td></tr>
      <tr><td>14/12/2026</td><td>08:10:00</td><td>43.1,5.8</td><td>ML=2.1</td></tr>
    </table>`);
    expect(fields(parseManifestBody("cea", "cea", html, NOW), ["id", "occurredAt", "latitude", "longitude", "place", "magnitudeType", "magnitude", "status"])).toEqual([
      ["cea-2026-12-14T07:50:12.000Z", "2026-12-14T07:50:12.000Z", 43.1, 5.8, "PROVENCE", "ML", 2.7, "automatic"],
      ["cea-2026-02-03T23:01:05.000Z", "2026-02-03T23:01:05.000Z", 44.5, 6.9, "ALPES DU SUD", "mb", 3.4, "automatic"],
    ]);
  });

  it("ncs: only the rows inside #eqdatalist, time at +05:30, the place from cell 6 else cell 5", () => {
    const row = (cells: string[]) => `<tr>${cells.map((cell) => `<td>${cell}</td>`).join("")}</tr>`;
    const html = page(`
      <table>${row(["5.0", "2026-12-14 10:00:00", "30.0", "80.0", "10 km", "Elsewhere", "Not in the list", "reviewed"])}</table>
      <div id="eqdatalist"><table>
        ${row(["3.4", "2026-12-14 10:15:30", "34.12", "77.58", "10 km", "Ladakh", "12km NE of Leh, Ladakh", "reviewed"])}
        ${row(["2.9", "2026-12-14 09:00:00", "28.70", "77.10", "5", "Delhi", " ", "automatic"])}
        ${row(["3.0", "2026-12-13 23:45:00", "26.1", "91.7", "35 km", "Assam", "Guwahati, Assam", "manual"])}
        ${row(["3.0", "2026-12-13 23:45:00", "26.1", "91.7", "35 km", "Assam", "Guwahati"])}
      </table></div>`);
    expect(fields(parseManifestBody("ncs", "ncs", html, NOW), ["id", "occurredAt", "magnitude", "depthKm", "place", "status"])).toEqual([
      ["ncs-2026-12-14T04:45:30.000Z/34.12/77.58", "2026-12-14T04:45:30.000Z", 3.4, 10, "12km NE of Leh, Ladakh", "reviewed"],
      ["ncs-2026-12-14T03:30:00.000Z/28.70/77.10", "2026-12-14T03:30:00.000Z", 2.9, 5, "Delhi", "automatic"],
      ["ncs-2026-12-13T18:15:00.000Z/26.1/91.7", "2026-12-13T18:15:00.000Z", 3, 35, "Guwahati, Assam", "unknown"],
    ]);
  });

  it('tmd: the date-time before "UTC" in the first cell, the "EQ…" code of the click handler as id', () => {
    const html = page(`<table>
      <tr onclick="location.href='detail.php?code=EQ20261214001'">
        <td>2026-12-14 10:20:11 เวลาประเทศไทย<br>2026-12-14 03:20:11 UTC</td><td>3.2</td><td>19.80</td><td>99.10</td><td>5 km</td><td>II</td><td>อ.แม่อาย จ.เชียงใหม่</td></tr>
      <tr><td>2026-12-13 21:05:00 UTC</td><td>4.1</td><td>15.2</td><td>95.6</td><td>10</td><td>-</td><td>Myanmar</td></tr>
      <tr><td>2026-12-13 20:00:00</td><td>4.0</td><td>15.2</td><td>95.6</td><td>10</td><td>-</td><td>no zone, no row</td></tr>
    </table>`);
    expect(fields(parseManifestBody("tmd", "tmd", html, NOW), ["id", "occurredAt", "magnitude", "latitude", "longitude", "depthKm", "place"])).toEqual([
      ["tmd-EQ20261214001", "2026-12-14T03:20:11.000Z", 3.2, 19.8, 99.1, 5, "อ.แม่อาย จ.เชียงใหม่"],
      ["tmd-2026-12-13T21:05:00.000Z", "2026-12-13T21:05:00.000Z", 4.1, 15.2, 95.6, 10, "Myanmar"],
    ]);
  });

  it('ssn: fields found by id prefix, "time_" padded to eight characters, UTC', () => {
    const html = page(`<table>
      <tr><td id="date_1">2026-12-14</td><td id="time_1">3:04:05</td><td id="lat_1">16.2</td><td id="lon_1">-98.1</td>
        <td id="mag_1">4.1</td><td id="prof_1">12 km</td><td id="epi_1">12 km al SUR de PINOTEPA NACIONAL, OAX</td></tr>
      <tr><td id="date_2">2026-12-13</td><td id="time_2">22:10:00</td><td id="lat_2">17.0</td><td id="lon_2">-100.2</td>
        <td id="mag_2">3.8</td><td id="prof_2">30.5</td><td id="epi_2">ACAPULCO, GRO</td></tr>
      <tr><td>no fields</td></tr>
    </table>`);
    expect(fields(parseManifestBody("ssn", "ssn", html, NOW), ["id", "occurredAt", "magnitude", "depthKm", "place"])).toEqual([
      ["ssn-2026-12-14T03:04:05.000Z/16.2/-98.1", "2026-12-14T03:04:05.000Z", 4.1, 12, "12 km al SUR de PINOTEPA NACIONAL, OAX"],
      ["ssn-2026-12-13T22:10:00.000Z/17.0/-100.2", "2026-12-13T22:10:00.000Z", 3.8, 30.5, "ACAPULCO, GRO"],
    ]);
  });

  it("dost: the time from the row's link (backslashes made slashes), id and page the link on the agency's site", () => {
    const html = page(`<table>
      <tr><td><a href="2026_Earthquake_Information\\December\\2026_1214_032210_B1F.html">14 December 2026 - 11:22 AM</a></td>
        <td>12.34</td><td>125.67</td><td>010</td><td>3.2</td><td>012 km N 45° E of Guiuan (Eastern Samar)</td></tr>
      <tr><td><a href="/2026_Earthquake_Information/December/2026_1213_235959_B1.html">14 December 2026 - 07:59 AM</a></td>
        <td>6.90</td><td>126.10</td><td>025</td><td>2.5</td><td>Davao Oriental</td></tr>
      <tr><td>14 December 2026 - 06:00 AM</td><td>6.9</td><td>126.1</td><td>25</td><td>2.5</td><td>no link, no row</td></tr>
      <tr><td><a href="2026_1213_200000_B1.html">13 December 2026</a></td><td>6.9</td><td>126.1</td><td>25</td><td>2.5</td></tr>
    </table>`);
    const base = "https://www.phivolcs.dost.gov.ph";
    expect(fields(parseManifestBody("dost", "dost", html, NOW), ["id", "occurredAt", "latitude", "depthKm", "magnitude", "place", "sourceUrl"])).toEqual([
      [`dost-${base}/2026_Earthquake_Information/December/2026_1214_032210_B1F.html`, "2026-12-14T03:22:10.000Z", 12.34, 10, 3.2,
        "012 km N 45° E of Guiuan (Eastern Samar)", `${base}/2026_Earthquake_Information/December/2026_1214_032210_B1F.html`],
      [`dost-${base}/2026_Earthquake_Information/December/2026_1213_235959_B1.html`, "2026-12-13T23:59:59.000Z", 6.9, 25, 2.5,
        "Davao Oriental", `${base}/2026_Earthquake_Information/December/2026_1213_235959_B1.html`],
    ]);
  });

  it("krdae: lines of the pre text at +03:00, the magnitude the first known of Mw, ML, MD", () => {
    const html = page(`<pre>
RECENT EARTHQUAKES
Date       Time      Latit(N)  Long(E)   Depth(km)  MD   ML   Mw    Region                                      Solution Type
---------- --------  --------  -------   ---------- ---- ---- ----  -----------                                 ------------
2026.12.14 10:11:12  39.1234   27.5678        7.0      -.-  4.3  4.5  SINDIRGI (BALIKESIR)                         Ilksel
2026.12.14 09:00:00  38.0000   38.0000       11.2      2.2  2.8  -.-  PUTURGE (MALATYA)
2026.12.14 08:30:30  40.5000   29.0000        5.1      1.9  -.-  -.-  MARMARA DENIZI                               REVIZE01
Derinlik: km
</pre>`);
    expect(fields(parseManifestBody("krdae", "krdae", html, NOW), ["id", "occurredAt", "depthKm", "magnitudeType", "magnitude", "place"])).toEqual([
      ["krdae-2026-12-14T07:11:12.000Z/39.1234/27.5678", "2026-12-14T07:11:12.000Z", 7, "Mw", 4.5, "SINDIRGI (BALIKESIR)"],
      ["krdae-2026-12-14T06:00:00.000Z/38.0000/38.0000", "2026-12-14T06:00:00.000Z", 11.2, "ML", 2.8, "PUTURGE (MALATYA)"],
      ["krdae-2026-12-14T05:30:30.000Z/40.5000/29.0000", "2026-12-14T05:30:30.000Z", 5.1, "MD", 1.9, "MARMARA DENIZI"],
    ]);
  });
});

describe("JSON lists of the agencies", () => {
  it("ga: shown features only, an origin over 60 s ahead dropped, the status from mode and status words", () => {
    const feature = (id: string, properties: Record<string, unknown>) => ({
      type: "Feature",
      geometry: { type: "Point", coordinates: [134.1, -25.2] },
      properties: {
        earthquake_id: id, display_flag: "Y", origin_time: "2026-12-14T10:00:00Z", description: "Near Alice Springs, NT",
        preferred_magnitude: 3.1, preferred_magnitude_type: "ML", depth: 10, event_modification_time: "2026-12-14T10:20:00Z",
        evaluation_mode: "manual", evaluation_status: "preliminary", ...properties,
      },
    });
    const body = JSON.stringify({
      type: "FeatureCollection",
      features: [
        feature("ga2026a", { evaluation_status: "confirmed" }),
        feature("ga2026b", { evaluation_mode: "automatic", evaluation_status: "confirmed", origin_time: "2026-12-14T09:00:00Z" }),
        feature("ga2026c", { origin_time: "2026-12-14T08:00:00Z" }),
        feature("ga2026d", { evaluation_status: "FINL", origin_time: "2026-12-14T07:00:00Z" }),
        feature("ga2026e", { display_flag: "N" }),
        feature("ga2026f", { origin_time: new Date(NOW + 61_000).toISOString() }),
        feature("ga2026g", { origin_time: new Date(NOW + 59_000).toISOString(), evaluation_status: "reviewed" }),
      ],
    });
    expect(fields(parseManifestBody("ga", "ga", body, NOW), ["id", "latitude", "longitude", "place", "magnitude", "magnitudeType", "depthKm", "status", "updatedAt"])).toEqual([
      ["ga-ga2026g", -25.2, 134.1, "Near Alice Springs, NT", 3.1, "ML", 10, "reviewed", "2026-12-14T10:20:00.000Z"],
      ["ga-ga2026a", -25.2, 134.1, "Near Alice Springs, NT", 3.1, "ML", 10, "reviewed", "2026-12-14T10:20:00.000Z"],
      ["ga-ga2026b", -25.2, 134.1, "Near Alice Springs, NT", 3.1, "ML", 10, "automatic", "2026-12-14T10:20:00.000Z"],
      ["ga-ga2026c", -25.2, 134.1, "Near Alice Springs, NT", 3.1, "ML", 10, "unknown", "2026-12-14T10:20:00.000Z"],
      ["ga-ga2026d", -25.2, 134.1, "Near Alice Springs, NT", 3.1, "ML", 10, "reviewed", "2026-12-14T10:20:00.000Z"],
    ]);
  });

  it('kndc: epoch seconds, the place from gregion else sregion, magnitude "mb" when given', () => {
    const body = JSON.stringify([
      { id: 81234, epochtime: Date.parse("2026-12-14T11:40:00Z") / 1000, lat: 43.2, lon: 76.9, gregion: "EASTERN KAZAKHSTAN", sregion: "Almaty", depth: 15, mb: 4.2 },
      { id: "81233", epochtime: `${Date.parse("2026-12-14T10:40:00Z") / 1000}.5`, lat: "42.8", lon: "74.6", sregion: "Kyrgyzstan", depth: 0 },
    ]);
    expect(fields(parseManifestBody("kndc", "kndc", body, NOW), ["id", "occurredAt", "latitude", "place", "depthKm", "magnitude", "magnitudeType"])).toEqual([
      ["kndc-81234", "2026-12-14T11:40:00.000Z", 43.2, "EASTERN KAZAKHSTAN", 15, 4.2, "mb"],
      ["kndc-81233", "2026-12-14T10:40:00.500Z", 42.8, "Kyrgyzstan", 0, null, null],
    ]);
  });

  it("icl and scea: their own field names, automatic, with the note that these are warning records", () => {
    const icl = JSON.stringify({
      code: 0,
      data: [{ eventId: "icl-77", startAt: Date.parse("2026-12-14T02:00:00Z"), updateAt: Date.parse("2026-12-14T02:01:30Z"), epicenter: "云南大理州漾濞县", latitude: 25.67, longitude: 99.87, magnitude: 5.1, depth: 10 }],
    });
    const scea = JSON.stringify({
      data: [
        { eventId: "sc-12", shockTime: "2026-12-13T16:20:00+08:00", createTimeMs: Date.parse("2026-12-13T08:21:00Z"), placeName: "四川阿坝州九寨沟县", latitude: "33.20", longitude: "103.82", magnitude: "4.3", depth: "20" },
        { eventId: "sc-11", shockTime: "2026-12-12T10:00:00+08:00", createTime: "2026-12-12T10:00:40+08:00", placeName: "四川宜宾市珙县", latitude: 28.4, longitude: 104.8, magnitude: 3.0, depth: 8 },
      ],
    });
    const names: Field[] = ["id", "occurredAt", "updatedAt", "place", "latitude", "longitude", "magnitude", "depthKm", "status", "narrative"];
    const note = CATALOGUE_TEXTS.historicNote;
    expect(note).toBe("历史预警记录，非正式地震目录。");
    expect(fields(parseManifestBody("icl", "icl", icl, NOW), names)).toEqual([
      ["icl-icl-77", "2026-12-14T02:00:00.000Z", "2026-12-14T02:01:30.000Z", "云南大理州漾濞县", 25.67, 99.87, 5.1, 10, "automatic", note],
    ]);
    expect(fields(parseManifestBody("scea", "scea", scea, NOW), names)).toEqual([
      ["scea-sc-12", "2026-12-13T08:20:00.000Z", "2026-12-13T08:21:00.000Z", "四川阿坝州九寨沟县", 33.2, 103.82, 4.3, 20, "automatic", note],
      ["scea-sc-11", "2026-12-12T02:00:00.000Z", "2026-12-12T02:00:40.000Z", "四川宜宾市珙县", 28.4, 104.8, 3, 8, "automatic", note],
    ]);
  });

  it('geonet: "deleted" dropped, "best" reviewed, "automatic" automatic, the event page by publicID', () => {
    const feature = (publicID: string, quality: string, time: string) => ({
      type: "Feature",
      geometry: { type: "Point", coordinates: [176.2, -38.7] },
      properties: { publicID, time, depth: 5.2, magnitude: 3.6, locality: "10 km north of Taupō", mmi: 4, quality },
    });
    const body = JSON.stringify({
      type: "FeatureCollection",
      features: [
        feature("2026p900001", "best", "2026-12-14T09:00:00.000Z"),
        feature("2026p900002", "automatic", "2026-12-14T08:00:00.000Z"),
        feature("2026p900003", "preliminary", "2026-12-14T07:00:00.000Z"),
        feature("2026p900004", "deleted", "2026-12-14T06:00:00.000Z"),
        { type: "Feature", geometry: null, properties: { publicID: "2026p900005", time: "2026-12-14T05:00:00.000Z", quality: "best" } },
      ],
    });
    expect(fields(parseManifestBody("geonet", "geonet", body, NOW), ["id", "latitude", "longitude", "depthKm", "magnitude", "place", "status", "sourceUrl"])).toEqual([
      ["geonet-2026p900001", -38.7, 176.2, 5.2, 3.6, "10 km north of Taupō", "reviewed", "https://www.geonet.org.nz/earthquake/2026p900001"],
      ["geonet-2026p900002", -38.7, 176.2, 5.2, 3.6, "10 km north of Taupō", "automatic", "https://www.geonet.org.nz/earthquake/2026p900002"],
      ["geonet-2026p900003", -38.7, 176.2, 5.2, 3.6, "10 km north of Taupō", "unknown", "https://www.geonet.org.nz/earthquake/2026p900003"],
    ]);
  });
});

describe("direct feeds", () => {
  it("HKO: an update time alone is no current earthquake; a report is to the minute", () => {
    expect(parseHko({ updateTime: "2026-12-14T10:40:00+08:00" })).toEqual([]);
    const [report, ...rest] = parseHko({
      ptime: "2026-12-14T10:32:00+08:00",
      lat: 22.3,
      lon: 114.2,
      region: "香港",
      mag: 3.1,
      updateTime: "2026-12-14T10:40:00+08:00",
      details: "本港有市民报称感到轻微震动。",
      intensity: "IV",
    });
    expect(rest).toEqual([]);
    expect(fields([report!], ["occurredAt", "updatedAt", "timePrecisionSeconds", "place", "magnitude", "narrative", "reportedIntensity", "sourceUrl"])).toEqual([
      ["2026-12-14T02:32:00.000Z", "2026-12-14T02:40:00.000Z", 60, "香港", 3.1, "本港有市民报称感到轻微震动。", { value: "IV", scale: "MMI", kind: "observed" },
        "https://www.hko.gov.hk/sc/gts/equake/eqpress.htm"],
    ]);
  });

  it('CWA: the grade list indexed by "int" (5 is "5弱"), ML, the report hash, the mirror\'s detail address', () => {
    const item = (id: string, grade: unknown) => ({ id, time: "2026-12-14 09:00:00", lat: 23.9, lon: 121.6, loc: "花莲县政府南方 10.0 公里", mag: 5.2, depth: 15.4, int: grade, md5: `hash-${id}` });
    const reports = parseCwa([item("114001", 5), item("114002", 6), item("114003", 4.5), item("114004", 10)], "https://mirror.example");
    expect(fields(reports, ["id", "occurredAt", "magnitudeType", "magnitude", "depthKm", "revisionKey", "reportedIntensity", "detailUrl"])).toEqual([
      ["cwa-114001", "2026-12-14T01:00:00.000Z", "ML", 5.2, 15.4, "hash-114001", { value: "5弱", scale: "CWA", kind: "observed" }, "https://mirror.example/api/v2/eq/report/114001"],
      ["cwa-114002", "2026-12-14T01:00:00.000Z", "ML", 5.2, 15.4, "hash-114002", { value: "5强", scale: "CWA", kind: "observed" }, "https://mirror.example/api/v2/eq/report/114002"],
      ["cwa-114003", "2026-12-14T01:00:00.000Z", "ML", 5.2, 15.4, "hash-114003", null, "https://mirror.example/api/v2/eq/report/114003"],
      ["cwa-114004", "2026-12-14T01:00:00.000Z", "ML", 5.2, 15.4, "hash-114004", null, "https://mirror.example/api/v2/eq/report/114004"],
    ]);
  });

  it('EMSC: earthquakes only by "evtype", depth and region from the properties, the portal\'s unid page', () => {
    const feature = (id: string, evtype: string | undefined) => ({
      type: "Feature",
      id,
      geometry: { type: "Point", coordinates: [28.1, 38.9, -12] },
      properties: { time: "2026-12-14T08:15:30.1Z", lastupdate: "2026-12-14T08:30:00Z", depth: 7, mag: 3.9, magtype: "ml", flynn_region: "WESTERN TURKEY", ...(evtype ? { evtype } : {}) },
    });
    const body = { features: [feature("20261214_0000100", undefined), feature("20261214_0000101", "ke"), feature("20261214_0000102", "se"), feature("20261214_0000103", "qb")] };
    expect(fields(parseGeoJson("emsc", body), ["id", "occurredAt", "updatedAt", "depthKm", "magnitude", "magnitudeType", "place", "status", "sourceUrl"])).toEqual(
      ["20261214_0000100", "20261214_0000101", "20261214_0000102"].map((id) => [
        `emsc-${id}`, "2026-12-14T08:15:30.100Z", "2026-12-14T08:30:00.000Z", 7, 3.9, "ml", "WESTERN TURKEY", "reviewed",
        `https://www.seismicportal.eu/eventdetails.html?unid=${id}`,
      ]),
    );
  });
});
