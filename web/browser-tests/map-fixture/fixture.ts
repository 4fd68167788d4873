// A local map style for the browser tests and benchmarks: countries from
// world-atlas as GeoJSON and as vector tiles cut with geojson-vt, under the
// layer ids and source-layer words of a vendor style, plus a raster source
// whose answers the test chooses. Glyph requests get empty glyph sets: the
// library draws CJK labels with local fonts and skips Latin ones, so label
// checks read the layer definitions. Served from the page server's own origin.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { IncomingMessage, ServerResponse } from "node:http";
import geojsonvt from "geojson-vt";
import { feature, mesh } from "topojson-client";
import { fromGeojsonVt } from "vt-pbf";

const require = createRequire(import.meta.url);

export const FIXTURE_PREFIX = "/fixture/";
// Shaped like a public token of the map service; it opens nothing anywhere.
export const FIXTURE_PUBLIC_TOKEN = `pk.${Buffer.from(JSON.stringify({ u: "fixture", a: "local" })).toString("base64url")}.fixture`;
export const FIXTURE_SECRET_TOKEN = `sk.${Buffer.from(JSON.stringify({ u: "fixture", a: "local" })).toString("base64url")}.fixture`;

type Position = [number, number];

interface FixtureFeature {
  type: "Feature";
  properties: Record<string, unknown>;
  geometry: { type: string; coordinates: unknown };
}

const square = (west: number, south: number, east: number, north: number): Position[][] => [
  [
    [west, south],
    [east, south],
    [east, north],
    [west, north],
    [west, south],
  ],
];

function loadWorld() {
  const topology = JSON.parse(readFileSync(require.resolve("world-atlas/countries-110m.json"), "utf8"));
  const countries = feature(topology, topology.objects.countries) as unknown as { features: FixtureFeature[] };
  const borders = mesh(topology, topology.objects.countries, (a, b) => a !== b) as FixtureFeature["geometry"];
  return { countries: countries.features, borders };
}

const polygon = (properties: Record<string, unknown>, rings: Position[][]): FixtureFeature => ({
  type: "Feature",
  properties,
  geometry: { type: "Polygon", coordinates: rings },
});
const line = (properties: Record<string, unknown>, points: Position[]): FixtureFeature => ({
  type: "Feature",
  properties,
  geometry: { type: "LineString", coordinates: points },
});
const point = (properties: Record<string, unknown>, at: Position): FixtureFeature => ({
  type: "Feature",
  properties,
  geometry: { type: "Point", coordinates: at },
});

// The vector layers, by source-layer name.
function vectorLayers(world: ReturnType<typeof loadWorld>): Record<string, FixtureFeature[]> {
  const countryLabels = world.countries.slice(0, 40).map((country, index) =>
    point(
      { name: String(country.properties.name), name_en: String(country.properties.name), "name_zh-Hans": `国家${index}`, worldview: "all" },
      [((index * 37) % 340) - 170, ((index * 23) % 120) - 60],
    ),
  );
  return {
    water: [polygon({ class: "water" }, square(-180, -85, 180, 85))],
    landuse: [polygon({ class: "residential" }, square(135, 34, 141, 38))],
    landuse_overlay: [polygon({ class: "national_park" }, square(100, 25, 110, 32))],
    building: [polygon({ type: "building" }, square(139.6, 35.6, 139.9, 35.8))],
    road: [
      line({ class: "primary", name: "Route 1" }, [
        [100, 30],
        [140, 36],
      ]),
      line({ class: "street", name: "Main Street" }, [
        [120, 20],
        [125, 45],
      ]),
    ],
    admin: [
      { type: "Feature", properties: { admin_level: 0, worldview: "all", disputed: "false" }, geometry: world.borders },
      line({ admin_level: 0, worldview: "US", disputed: "true" }, [
        [75, 32],
        [80, 36],
      ]),
      line({ admin_level: 1, worldview: "all", disputed: "false" }, [
        [110, 20],
        [115, 40],
      ]),
    ],
    place_label: countryLabels,
  };
}

const worldview = (): unknown[] => ["match", ["get", "worldview"], ["all", "US"], true, false];

export function fixtureStyle(origin: string, name = "fixture-dark"): Record<string, unknown> {
  const base = `${origin}${FIXTURE_PREFIX}`;
  return {
    version: 8,
    name,
    glyphs: `${base}glyphs/{fontstack}/{range}.pbf`,
    sources: {
      composite: { type: "vector", tiles: [`${base}tiles/{z}/{x}/{y}.pbf`], minzoom: 0, maxzoom: 5 },
      countries: { type: "geojson", data: `${base}countries.geojson` },
      "relief-raster": { type: "raster", tiles: [`${base}raster/{z}/{x}/{y}.png`], tileSize: 256, maxzoom: 3 },
    },
    layers: [
      { id: "land", type: "background", paint: { "background-color": "#111111" } },
      { id: "water", type: "fill", source: "composite", "source-layer": "water", paint: { "fill-color": "#000022" } },
      { id: "country-fill", type: "fill", source: "countries", paint: { "fill-color": "#333333" } },
      { id: "landuse", type: "fill", source: "composite", "source-layer": "landuse", paint: { "fill-color": "#444444" } },
      { id: "national-park", type: "fill", source: "composite", "source-layer": "landuse_overlay", paint: { "fill-color": "#224422" } },
      { id: "building", type: "fill", source: "composite", "source-layer": "building", minzoom: 4, paint: { "fill-color": "#555555" } },
      { id: "hillshade-relief", type: "raster", source: "relief-raster", paint: { "raster-opacity": 0.3 } },
      {
        id: "road-primary",
        type: "line",
        source: "composite",
        "source-layer": "road",
        minzoom: 3,
        filter: ["==", ["get", "class"], "primary"],
        paint: { "line-color": "#999999", "line-width": 2, "line-opacity": ["interpolate", ["linear"], ["zoom"], 3, 0.5, 10, 1] },
      },
      {
        id: "road-street",
        type: "line",
        source: "composite",
        "source-layer": "road",
        filter: ["==", ["get", "class"], "street"],
        paint: { "line-color": "#888888", "line-opacity": 0.8 },
      },
      { id: "admin-1-boundary-bg", type: "line", source: "composite", "source-layer": "admin", filter: ["==", ["get", "admin_level"], 1], paint: { "line-color": "#000000" } },
      {
        id: "admin-0-boundary-bg",
        type: "line",
        source: "composite",
        "source-layer": "admin",
        filter: ["all", ["==", ["get", "admin_level"], 0], worldview()],
        paint: { "line-color": "#000000", "line-width": 4 },
      },
      { id: "admin-1-boundary", type: "line", source: "composite", "source-layer": "admin", filter: ["==", ["get", "admin_level"], 1], paint: { "line-color": "#666666" } },
      {
        id: "admin-0-boundary",
        type: "line",
        source: "composite",
        "source-layer": "admin",
        filter: ["all", ["==", ["get", "admin_level"], 0], ["==", ["get", "disputed"], "false"], worldview()],
        paint: { "line-color": "#777777" },
      },
      {
        id: "admin-0-boundary-disputed",
        type: "line",
        source: "composite",
        "source-layer": "admin",
        filter: ["all", ["==", ["get", "disputed"], "true"], worldview()],
        paint: { "line-color": "#777777", "line-dasharray": [2, 2] },
      },
      {
        id: "road-label",
        type: "symbol",
        source: "composite",
        "source-layer": "road",
        layout: { "text-field": ["get", "name"], "symbol-placement": "line", "text-font": ["Fixture Sans Regular"] },
        paint: { "text-color": "#ffffff" },
      },
      {
        id: "country-label",
        type: "symbol",
        source: "composite",
        "source-layer": "place_label",
        filter: worldview(),
        layout: { "text-field": ["get", "name_en"], "text-font": ["Fixture Sans Regular"], "text-size": 12 },
        paint: { "text-color": "#ffffff", "text-halo-color": "#000000" },
      },
      {
        id: "settlement-label",
        type: "symbol",
        source: "composite",
        "source-layer": "place_label",
        layout: { "text-field": "{name}", "text-font": ["Fixture Sans Regular"] },
        paint: { "text-color": "#dddddd" },
      },
    ],
  };
}

// How the fixture answers raster tiles, and what it was asked.
export interface FixtureControl {
  rasterStatus: number;
  rasterRequests: { path: string; at: number }[];
  styleRequests: number;
}

export interface MapFixture {
  control: FixtureControl;
  // Answers a request under /fixture/; false when the path is not the fixture's.
  handle(request: IncomingMessage, response: ServerResponse, path: string): boolean;
}

export function createMapFixture(): MapFixture {
  const world = loadWorld();
  const layers = vectorLayers(world);
  const indexes = Object.fromEntries(
    Object.entries(layers).map(([name, features]) => [
      name,
      geojsonvt({ type: "FeatureCollection", features }, { maxZoom: 5, indexMaxZoom: 3, tolerance: 3, buffer: 64 }),
    ]),
  );
  const countries = JSON.stringify({ type: "FeatureCollection", features: world.countries });
  const control: FixtureControl = { rasterStatus: 200, rasterRequests: [], styleRequests: 0 };
  const transparentPng = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
    "base64",
  );

  const send = (response: ServerResponse, status: number, type: string, body: Buffer | string) => {
    response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store", "Access-Control-Allow-Origin": "*" }).end(body);
  };

  const handle = (request: IncomingMessage, response: ServerResponse, path: string): boolean => {
    if (!path.startsWith(FIXTURE_PREFIX)) return false;
    const rest = path.slice(FIXTURE_PREFIX.length);
    const origin = `http://${request.headers.host}`;
    let match: RegExpMatchArray | null;
    if (rest === "style.json" || rest === "style-light.json") {
      control.styleRequests += 1;
      send(response, 200, "application/json", JSON.stringify(fixtureStyle(origin, rest === "style.json" ? "fixture-dark" : "fixture-light")));
    } else if (rest === "compliance.geojson") {
      send(response, 200, "application/json", JSON.stringify({ type: "FeatureCollection", features: [line({ stroke: "#ff00ff" }, [[100, 20], [120, 40]])] }));
    } else if (rest === "countries.geojson") {
      send(response, 200, "application/json", countries);
    } else if ((match = rest.match(/^tiles\/(\d+)\/(\d+)\/(\d+)\.pbf$/))) {
      const [z, x, y] = match.slice(1).map(Number) as [number, number, number];
      const tiles: Record<string, unknown> = {};
      for (const [name, index] of Object.entries(indexes)) {
        const tile = index.getTile(z, x, y);
        if (tile) tiles[name] = tile;
      }
      send(response, 200, "application/x-protobuf", Buffer.from(fromGeojsonVt(tiles, { version: 2 })));
    } else if (rest.startsWith("raster/")) {
      control.rasterRequests.push({ path: rest, at: Date.now() });
      if (control.rasterStatus === 200) send(response, 200, "image/png", transparentPng);
      else send(response, control.rasterStatus, "text/plain", "unavailable");
    } else if (rest.startsWith("glyphs/")) {
      send(response, 200, "application/x-protobuf", Buffer.alloc(0));
    } else {
      send(response, 404, "text/plain", "not found");
    }
    return true;
  };
  return { control, handle };
}
