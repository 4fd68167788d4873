// Local stand-ins of the outside station services for the browser tests,
// answering on the page server's own origin in their real formats: NIED
// monitor images (GIF), Yahoo real-time frames and site list, and the TREM
// event stream of two regions.

import type { IncomingMessage, ServerResponse } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { encodeGif, type Rgb } from "./gif";
import { webDir } from "../page-server";

export const NIED_IMAGE_SIZE = { width: 352, height: 400 } as const;

interface ScaleEntry {
  Intensity: number;
  R: number;
  G: number;
  B: number;
}

const scale = (): ScaleEntry[] => JSON.parse(readFileSync(join(webDir, "data", "nied-color-scale.json"), "utf8")) as ScaleEntry[];

export interface NiedListRecord {
  type: string;
  code: string;
  location: { latitude: number; longitude: number } | null;
  point: { center_point: { x: number; y: number }; offset: { x: number; y: number } } | null;
  is_suspended: boolean;
  region?: string;
}

export const committedNiedList = (): NiedListRecord[] => JSON.parse(readFileSync(join(webDir, "data", "nied-stations.json"), "utf8")) as NiedListRecord[];

// A monitor image with every listed station's pixel in the colour of `intensity`.
export function niedImage(intensity: number): Buffer {
  const entries = scale();
  const palette: Rgb[] = [[0, 0, 0], ...entries.map((e) => [e.R, e.G, e.B] as Rgb)];
  const colour = 1 + entries.findIndex((e) => Math.abs(e.Intensity - intensity) < 1e-6);
  const { width, height } = NIED_IMAGE_SIZE;
  const pixels = new Uint8Array(width * height);
  for (const record of committedNiedList()) {
    if (!record.point) continue;
    const x = record.point.center_point.x + record.point.offset.x;
    const y = record.point.center_point.y + record.point.offset.y;
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[y * width + x] = colour;
  }
  return encodeGif(width, height, palette, pixels);
}

export interface StationFixtureControl {
  imagesFlowing: boolean;
  imageRequests: { at: number; path: string }[];
  yahooRequests: { at: number; path: string }[];
  tremRequests: { at: number; path: string }[];
  // Frames the TREM stream sends, built when asked.
  tremFrames: () => unknown[];
  yahooSites: [number, number][];
  yahooIntensity: string;
}

const YAHOO_CONFIG = "20250101000000";

export function createStationFixture() {
  const image = niedImage(2);
  const control: StationFixtureControl = {
    imagesFlowing: true,
    imageRequests: [],
    yahooRequests: [],
    tremRequests: [],
    tremFrames: () => [],
    yahooSites: [],
    yahooIntensity: "",
  };
  const handle = (request: IncomingMessage, response: ServerResponse, path: string): boolean => {
    if (/^\/nied-(lmoni|kmoni)\/data\/map_img\/RealTimeImg\//.test(path)) {
      control.imageRequests.push({ at: Date.now(), path });
      if (!control.imagesFlowing) response.writeHead(404).end();
      else response.writeHead(200, { "Content-Type": "image/gif", "Cache-Control": "no-store" }).end(image);
      return true;
    }
    if (path.startsWith("/yahoo/")) {
      control.yahooRequests.push({ at: Date.now(), path });
      if (path === "/yahoo/SiteList/sitelist.json") {
        response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ siteConfigId: YAHOO_CONFIG, items: control.yahooSites }));
        return true;
      }
      const stamp = /\/RealTimeData\/\d{8}\/(\d{14})\.json$/.exec(path)?.[1];
      if (!stamp) {
        response.writeHead(404).end();
        return true;
      }
      response
        .writeHead(200, { "Content-Type": "application/json" })
        .end(JSON.stringify({ realTimeData: { dataTime: stamp, intensity: control.yahooIntensity }, siteConfigId: YAHOO_CONFIG }));
      return true;
    }
    if (/^\/trem-[ab]\/api\/v1\/trem\/sse$/.test(path)) {
      control.tremRequests.push({ at: Date.now(), path });
      const accept = request.headers.accept ?? "";
      response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store", "X-Accept": accept });
      response.write(`event: info\ndata: ${JSON.stringify({ topics: ["trem.rts.v1"] })}\n\n`);
      for (const frame of control.tremFrames()) response.write(`event: trem.rts.v1\ndata: ${JSON.stringify(frame)}\n\n`);
      response.end();
      return true;
    }
    return false;
  };
  return { control, handle };
}
