// The place name of an estimated epicentre, from the intensity areas the
// program ships (Japanese subdivisions, Chinese provinces and Taiwanese
// townships, Korean si/gun/gu, the world's first-level divisions): the area
// holding the point, else the nearest area centre within 250 km as
// "<name>附近", else none, and the cards and notifications then name the
// "source area".
//
// `EpicentrePlaces` holds the shared area set while self-sensing may need it
// and answers synchronously: until the set has loaded, every point is unnamed.
import { translateText } from "@/i18n/text-tables";
import { loadIntensityAreas, type AreaSetLease } from "@/map/intensity-areas/area-loader";
import type { IndexedArea, IntensityAreaSet } from "@/map/intensity-areas/area-set";
import { greatCircleKm } from "@/seismic/estimate/geodesy";

// The same reach the program uses to name any other picked point.
const NEAR_AREA_KM = 250;
// Longest name given out; area names are far shorter.
export const MAX_PLACE_LENGTH = 80;
// Names remembered per loaded set; estimates move, so older points leave first.
export const PLACE_CACHE_SIZE = 512;
// Degrees of latitude within which a centre can be NEAR_AREA_KM away.
const NEAR_LATITUDE_DEGREES = NEAR_AREA_KM / 111 + 0.1;

const validPoint = (latitude: number, longitude: number) =>
  Number.isFinite(latitude) && Number.isFinite(longitude) && Math.abs(latitude) <= 90 && Math.abs(longitude) <= 180;

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

function bounded(name: string): string | null {
  return name === "" ? null : [...name].slice(0, MAX_PLACE_LENGTH).join("");
}

// An area's own name; a township also names its county ("花蓮縣秀林鄉").
function areaPlaceName(area: Pick<IndexedArea, "name" | "extra">): string | null {
  const name = text(area.name);
  if (name === "") return null;
  const parent = text(area.extra?.parentName);
  return bounded(parent !== "" && !name.startsWith(parent) ? parent + name : name);
}

function nearestArea(areas: IntensityAreaSet, latitude: number, longitude: number): IndexedArea | null {
  let best: IndexedArea | null = null;
  let bestKm = NEAR_AREA_KM;
  for (const area of areas.areas) {
    const [centreLongitude, centreLatitude] = area.center;
    if (Math.abs(centreLatitude - latitude) > NEAR_LATITUDE_DEGREES) continue;
    const km = greatCircleKm(latitude, longitude, centreLatitude, centreLongitude);
    if (km <= bestKm) {
      bestKm = km;
      best = area;
    }
  }
  return best;
}

// The name of the point, or null when the areas name nothing there or the
// coordinates are no point on the earth.
export function epicentrePlace(areas: IntensityAreaSet | null, latitude: number, longitude: number): string | null {
  if (!areas || !validPoint(latitude, longitude)) return null;
  const holding = areas.areaAt(longitude, latitude);
  if (holding) {
    const name = areaPlaceName(holding);
    if (name) return name;
  }
  const near = nearestArea(areas, latitude, longitude);
  const name = near ? areaPlaceName(near) : null;
  return name ? bounded(translateText("selfSensingReports.epicenterNear", { place: name })) : null;
}

export class EpicentrePlaces {
  private lease: AreaSetLease | null = null;
  private areas: IntensityAreaSet | null = null;
  private readonly cache = new Map<string, string | null>();

  constructor(private readonly load: () => AreaSetLease = () => loadIntensityAreas()) {}

  // Takes the area set (once); names are given once it has loaded. A failed
  // load leaves every point unnamed until the next `hold`.
  hold(): void {
    if (this.lease) return;
    const lease = this.load();
    this.lease = lease;
    lease.areas.then(
      (areas) => {
        if (this.lease !== lease) return;
        this.areas = areas;
        this.cache.clear();
      },
      (reason: unknown) => {
        if (this.lease !== lease) return;
        console.warn("Epicentre place names unavailable:", reason instanceof Error ? reason.message : reason);
        this.lease = null;
        lease.release();
      },
    );
  }

  release(): void {
    const lease = this.lease;
    this.lease = null;
    this.areas = null;
    this.cache.clear();
    lease?.release();
  }

  get loaded(): boolean {
    return this.areas !== null;
  }

  name(latitude: number, longitude: number): string | null {
    if (!this.areas || !validPoint(latitude, longitude)) return null;
    const key = `${latitude},${longitude}`;
    const cached = this.cache.get(key);
    if (cached !== undefined) return cached;
    const name = epicentrePlace(this.areas, latitude, longitude);
    if (this.cache.size >= PLACE_CACHE_SIZE) this.cache.delete(this.cache.keys().next().value!);
    this.cache.set(key, name);
    return name;
  }
}
