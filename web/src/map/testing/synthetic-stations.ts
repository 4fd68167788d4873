// SYNTHETIC station lists of the shape and size of the built-in NIED and
// S-net lists, for tests and benchmarks only. The real lists are not part of
// this repository; nothing in the program imports this file.

const NIED_K_NET = 1047;
const NIED_KIK_NET = 702;
const NIED_SUSPENDED = 14;
const SEAFLOOR_RECORDS = 243;
const SNET_ACTIVE = 150;

// Deterministic positions spread over Japan's bounding box.
function spread(index: number, count: number): { longitude: number; latitude: number } {
  const golden = 0.6180339887;
  return {
    longitude: 129.5 + ((index * golden) % 1) * 16,
    latitude: 31 + (index / count) * 14,
  };
}

export function syntheticNiedStationList(): unknown[] {
  const total = NIED_K_NET + NIED_KIK_NET;
  return Array.from({ length: total }, (_, index) => {
    const at = spread(index, total);
    return {
      type: index < NIED_K_NET ? "k_NET" : "kiK_net",
      code: `SYN${String(index).padStart(4, "0")}`,
      name: `合成台站${index}`,
      region: "合成",
      sub_region: `区域${index % 47}`,
      is_suspended: index % 125 === 7 && index < NIED_SUSPENDED * 125,
      location: at,
      japanese_coordinate_system_location: at,
      point: {
        center_point: { x: Math.round((at.longitude - 129.5) * 22), y: Math.round((45 - at.latitude) * 24) },
        offset: { x: 0, y: 0 },
      },
    };
  });
}

export function syntheticSeafloorStationList(): unknown[] {
  return Array.from({ length: SEAFLOOR_RECORDS }, (_, index) => ({
    type: index < SNET_ACTIVE + 10 ? "S-net" : "N-net",
    code: `SYNS${String(index).padStart(3, "0")}`,
    // Ten S-net records are suspended, leaving 150 S-net features.
    is_suspended: index >= SNET_ACTIVE && index < SNET_ACTIVE + 10,
    water_depth: String(100 + index * 11),
    location: { latitude: 34 + (index % 60) * 0.2, longitude: 141 + (index % 7) * 0.5 },
  }));
}

// `count` land stations with changing intensities, as a feed would deliver them.
export function syntheticLandStations(count: number, seed = 0): { type: "Feature"; id: string; geometry: { type: "Point"; coordinates: [number, number] }; properties: Record<string, unknown> & { id: string } }[] {
  return Array.from({ length: count }, (_, index) => {
    const at = spread(index, count);
    const id = `intensity-station-SYN${index}`;
    return {
      type: "Feature" as const,
      id,
      geometry: { type: "Point" as const, coordinates: [at.longitude, at.latitude] as [number, number] },
      properties: {
        id,
        hazard: "station",
        kind: "intensity-station",
        title: `合成台站${index}`,
        stationNetwork: index % 3 === 0 ? "kiK_net" : "k_NET",
        instrumentalIntensity: Math.round((((index * 7 + seed) % 90) / 10 - 2) * 100) / 100,
        surfacePgaGal: ((index + seed) % 50) + 0.5,
        hasData: true,
      },
    };
  });
}
