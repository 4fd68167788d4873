// Stations inside an early warning's P front widened by 70 km: their
// reactions are the warning's own shaking and are not shown again.
import { waveRadii, type EstimateEvent } from "../../seismic/eew-intensity-estimate";

const COVER_MARGIN_KM = 70;
const EARTH_RADIUS_KM = 6371.0088;

function distanceKm(lon1: number, lat1: number, lon2: number, lat2: number): number {
  const rad = Math.PI / 180;
  const h = Math.sin(((lat2 - lat1) * rad) / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(((lon2 - lon1) * rad) / 2) ** 2;
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

export function stationsInsideFronts(
  stations: readonly { id: string; longitude: number; latitude: number }[],
  events: readonly EstimateEvent[],
  now: number,
): Set<string> {
  const covered = new Set<string>();
  for (const event of events) {
    const reach = waveRadii(event, now).pRadiusKm + COVER_MARGIN_KM;
    for (const station of stations) {
      if (distanceKm(event.longitude, event.latitude, station.longitude, station.latitude) <= reach) covered.add(station.id);
    }
  }
  return covered;
}
