// Writes reaction-scenes.json: synthetic 1 Hz station scenes recorded once and
// replayed by the detector's tests and benchmark. Run with node from this
// folder; the output is committed, so a change here shows as a data diff.
// Every reading is SYNTHETIC (made here, not observed).

import { writeFileSync } from "node:fs";

const KM = 111.19;

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

const round = (value, step) => Math.round(value / step) * step;
const fix = (value, digits) => Number(value.toFixed(digits));

// A grid of `rows` × `cols` stations `spacingKm` apart around a centre, slightly jittered.
function grid(prefix, centreLat, centreLon, rows, cols, spacingKm, seed, network = "wolfx") {
  const next = random(seed);
  const stations = [];
  for (let r = 0; r < rows; r += 1) {
    for (let c = 0; c < cols; c += 1) {
      const north = (r - (rows - 1) / 2) * spacingKm + (next() - 0.5) * 4;
      const east = (c - (cols - 1) / 2) * spacingKm + (next() - 0.5) * 4;
      const latitude = centreLat + north / KM;
      stations.push({
        id: `${prefix}${String(r * cols + c).padStart(2, "0")}`,
        latitude: fix(latitude, 5),
        longitude: fix(centreLon + east / (KM * Math.cos((latitude * Math.PI) / 180)), 5),
        network,
        detectionProfile: "320",
      });
    }
  }
  return stations;
}

function distanceKm(a, lat, lon) {
  const dy = (a.latitude - lat) * KM;
  const dx = (a.longitude - lon) * KM * Math.cos((lat * Math.PI) / 180);
  return Math.hypot(dx, dy);
}

// A shake from (lat, lon) at `origin` s: arrival at 6 km/s, a 3 s rise to a
// peak falling off with distance, then a slow decay back to the noise floor.
function shake(station, second, quake) {
  const d = distanceKm(station, quake.latitude, quake.longitude);
  const arrival = quake.origin + d / 6;
  const peak = quake.peak - quake.falloff * d;
  const since = second - arrival;
  if (since < 0 || peak <= -1) return null;
  if (since < 3) return -1 + ((peak + 1) * (since + 1)) / 4;
  return Math.max(-1, peak - 0.15 * (since - 3));
}

function record(name, note, stations, seconds, seed, quakes = [], spikes = [], warnings = []) {
  const next = random(seed);
  const frames = [];
  for (let second = 0; second < seconds; second += 1) {
    frames.push(
      stations.map((station) => {
        let value = -1 + (next() - 0.5) * 0.3;
        for (const quake of quakes) {
          const shaken = shake(station, second, quake);
          if (shaken !== null) value = Math.max(value, shaken + (next() - 0.5) * 0.1);
        }
        for (const spike of spikes) if (spike.id === station.id && spike.second === second) value = spike.value;
        return fix(round(value, 0.1), 1);
      }),
    );
  }
  return { name, note, startAt: Date.parse("2027-02-01T00:00:00Z"), stations, warnings, frames };
}

const kanto = () => grid("k", 36, 139.8, 5, 6, 18, 11);
const kyushu = () => grid("q", 32.6, 130.8, 4, 5, 18, 12);

const scenes = [
  record("quiet", "30 stations at the noise floor for 40 s", kanto(), 40, 1),
  record("lone spike", "one station jumps to 3.0 for a single sample", kanto(), 40, 2, [], [{ id: "k14", second: 20, value: 3 }]),
  record("local shake", "a shake under the grid's centre at 15 s, peak 3.8", kanto(), 50, 3, [
    { latitude: 36, longitude: 139.8, origin: 15, peak: 3.8, falloff: 0.02 },
  ]),
  record("strong shake", "a strong shake under the grid's west edge at 10 s, peak 5.6", kanto(), 50, 4, [
    { latitude: 36, longitude: 139.4, origin: 10, peak: 5.6, falloff: 0.025 },
  ]),
  record("two regions", "shakes in two grids 1,000 km apart, 12 s apart", [...kanto(), ...kyushu()], 50, 5, [
    { latitude: 36, longitude: 139.8, origin: 10, peak: 3.2, falloff: 0.02 },
    { latitude: 32.6, longitude: 130.8, origin: 22, peak: 2.4, falloff: 0.02 },
  ]),
  record(
    "under a warning",
    "the local shake with an active Japan EEW at its centre",
    kanto(),
    50,
    3,
    [{ latitude: 36, longitude: 139.8, origin: 15, peak: 3.8, falloff: 0.02 }],
    [],
    [{ latitude: 36, longitude: 139.8, depthKm: 10, magnitude: 6, originAt: "2027-02-01T00:00:14Z", isFinal: false }],
  ),
];

writeFileSync(new URL("./reaction-scenes.json", import.meta.url), `${JSON.stringify(scenes)}\n`);
